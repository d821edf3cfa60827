// Started without administrator rights on the machine's own disks, the window would show
// an empty tree and leave the user guessing. It says why instead, and offers the two
// ways on: restart through pkexec, or open a disk image file (restarting with --disk).
#pragma once
#include <string>
#include <vector>

class QWidget;

// Whole disks under the sysfs block folder that this process cannot open for reading
// while it is not root; empty when it is root or can read them all.
std::vector<std::string> DisksNeedingRights(const std::string &sysBlock = "/sys/block",
                                            const std::string &devFolder = "/dev");

// Asks, and restarts the program as chosen; true when a restart was started (the caller
// then quits).
bool OfferAdministratorRestart(QWidget *parent, const std::vector<std::string> &disks);
