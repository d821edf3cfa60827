// A fake machine with the shapes the node tests need.
#pragma once
#include "tests/app/FakeKernel.h"

namespace apptest {

// One disk whose parts stay reachable through the members, so a test can change them before or
// after the tree is built over them.
struct DemoMachine {
  fake::MachineP machine = std::make_shared<fake::Machine>();
  fake::DeviceP disk;
  fake::DriveP c, d;
  fake::PartP extended, gap, unknown, logicalGap;

  DemoMachine() {
    using namespace fake;
    disk = std::make_shared<DeviceData>();
    c = std::make_shared<DriveData>();
    c->shortName = "C";
    c->label = "SYSTEM";
    auto docs = MakeEntry("Docs", true, 5);
    docs->children.push_back(MakeEntry("a.txt", false, 7));
    docs->children.push_back(MakeEntry("gone.txt", false, 8, true));
    auto old = MakeEntry("Old", true, 6, true);
    // Read as a signed 32-bit number this id is -1, which is how the id column is expected to show
    // it.
    auto lost = MakeEntry("Lost", true, 0xFFFFFFFF);
    auto big = MakeEntry("big.bin", false, 9);
    big->size = 5 * 1024 * 1024;
    big->attributes = 0x21;
    auto small = MakeEntry("small.bin", false, 10);
    small->size = 100;
    auto ghost = MakeEntry("ghost.bin", false, 11, true);
    ghost->validity = 0x21;
    c->root->children = {docs, old, lost, big, small, ghost};
    d = std::make_shared<DriveData>();
    d->shortName = "D:";
    d->fs = fsNTFS;
    d->start = 20000;
    auto pc = std::make_shared<PartData>();
    pc->fs = fsFAT32;
    pc->start = 63;
    pc->sectors = 20000;
    pc->drive = c;
    extended = std::make_shared<PartData>();
    extended->description = "Extended";
    extended->fs = fsExtended;
    // The sector numbers join up: the logical partition runs from 20063 to 50063, the logical gap
    // adds 29937 to reach 80000, and that is both the end of the extended partition (20000 +
    // 60000) and the start of the next gap.
    extended->start = 20000;
    extended->sectors = 60000;
    auto ld = std::make_shared<PartData>();
    ld->description = "Logical";
    ld->primary = false;
    ld->fs = fsNTFS;
    ld->start = 20063;
    ld->sectors = 30000;
    ld->drive = d;
    logicalGap = std::make_shared<PartData>();
    logicalGap->description = "Unallocated";
    logicalGap->primary = false;
    logicalGap->start = 50063;
    logicalGap->sectors = 29937;
    extended->logicals = {ld, logicalGap};
    gap = std::make_shared<PartData>();
    gap->description = "Unallocated";
    gap->start = 80000;
    gap->sectors = 40000;
    unknown = std::make_shared<PartData>();
    unknown->description = "Primary";
    unknown->fs = fsUnknown;
    unknown->start = 120000;
    unknown->sectors = 40000;
    // The logical records are listed twice, here in the flat list and under the extended
    // partition.
    disk->records = {pc, extended, ld, logicalGap, gap, unknown};
    machine->devices.push_back(disk);
  }

  RootFactory Factory() {
    // The lambda holds its own shared pointer instead of this object, so it stays valid after the
    // builder is gone, and roots it makes share one machine.
    auto m = machine;
    return [m]() -> Root * { return new fake::FakeRoot(m); };
  }
};

}  // namespace apptest
