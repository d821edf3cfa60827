/*
 * Keeps the content list's columns in constant tables and hands out a view of one table per kind
 * of node. The order of entries must match the column indexes in the header, because the nodes
 * choose cell text by those indexes. The tables are static, so a returned view stays valid while
 * the program runs.
 */
#include "app/Columns.h"

namespace {
constexpr bool L = false, R = true;
constexpr sColumn kRoot[] = {{L, 200, u"Name"},      {L, 75, u"Type"},       {L, 70, u"Status"},
                             {R, 65, u"Total Size"}, {R, 60, u"Cylinders"},  {R, 65, u"Tracks/Cyl"},
                             {R, 85, u"Sectors/Track"}, {R, 80, u"Bytes/Sector"}};
// For example, pcTotalSize is 3 and entry 3 here is "Total Size".
constexpr sColumn kDevice[] = {{L, 120, u"Drive"},      {L, 70, u"Type"},     {L, 70, u"File System"},
                               {R, 70, u"Total Size"},  {R, 80, u"Used Space"}, {R, 100, u"Serial"},
                               {R, 90, u"Start Sector"}, {R, 90, u"Sectors"}};
constexpr sColumn kEntry[] = {{L, 150, u"Name"},    {R, 60, u"Size"},       {L, 120, u"Created"},
                              {L, 120, u"Modified"}, {L, 120, u"Accessed"}, {R, 65, u"Attributes"},
                              {R, 60, u"ID"},        {R, 70, u"Parent ID"}};
constexpr sColumn kNone[] = {{L, 100, u"Name"}};
}  // namespace

ColumnTable RootColumns() { return kRoot; }
ColumnTable DeviceColumns() { return kDevice; }
ColumnTable EntryColumns() { return kEntry; }
ColumnTable NoColumns() { return kNone; }
