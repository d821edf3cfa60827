// The maintenance commands of the Tools and File menus: Delete Invalid Partition, Fix
// MBR, Fix Boot Sector, Backup and Restore Partitioning Info, Save Hardware Info. Each
// disk command runs while its caller holds the command lock and calls refresh (which
// rebuilds the tree, so no node may be used afterwards) once it attempted a write.
#pragma once
#include <functional>
#include <string>

#include "app/AppContext.h"
#include "app/BackupFolder.h"

class CNode;
class CDeviceNode;
class Device;

void DeleteInvalidPartitionCommand(CAppContext &ctx, CNode *current, const std::function<void()> &refresh);
void FixMbrCommand(CAppContext &ctx, CNode *current, const std::function<void()> &refresh);
void FixBootSectorCommand(CAppContext &ctx, CNode *current, const std::function<void()> &refresh);
void BackupPartitioningCommand(CAppContext &ctx, CNode *current);
void RestorePartitioningCommand(CAppContext &ctx, CNode *current, const std::function<void()> &refresh);
// Asks for the file, then writes the report while holding the command lock.
void SaveHardwareInfoCommand(CAppContext &ctx);

// What the disk commands share.
Text DiskName(CDeviceNode &node);
// The system's use of a part of the disk (the whole disk for kNotSet): false, after
// telling the user, when it may not be changed.
bool RefuseWhenInUse(CAppContext &ctx, Device &device, u64 start, u64 sectors, bool deleting, const Text &disk);
// Saves the partitioning before a destructive write. True to go on (saved, or the user
// chose to go on without a backup); a failure stops unless the user says otherwise.
bool BackUpBefore(CAppContext &ctx, Device &device, const std::string &path, const Text &successEntry);
