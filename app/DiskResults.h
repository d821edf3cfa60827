// Where the latest scan of a disk is kept, so that the commands that name a found
// partition (found, ls, cat, copy, recover --found K) use the partitions the user saw
// listed, with the same indexes, instead of scanning again behind his back.
#pragma once
#include <string>

class Device;

// The results file of the disk's latest scan in the state folder, named by the disk's
// identity (its path, size and disk signature); empty when there is no state folder.
std::string LatestResultsPath(Device &device);
