// The hardware report: one XML document describing every device the kernel knows, its
// identity and geometry, raw dumps of the sectors that decide its partitioning, its
// partition records and the drives opened on them. Written only through the kernel
// interfaces, so it reads exactly what the application sees.
#pragma once
#include <string>

#include "kernel/core/CKString.h"
#include "kernel/core/sDateTime.h"

class Root;

// The stylesheet a browser uses to show the document.
inline constexpr char kReportStylesheet[] = "https://tarnwell.invalid/xsl/testfile.xsl";

// Writes the document into fileName (a temporary file beside it, renamed into place at
// the end, so a failed report never destroys an older file). Refused (0) when the name
// is not a regular file or names a disk of the run. Non-zero when the whole document
// was written.
int WriteHardwareReportFile(Root &root, const CKString &applicationName, const CKString &fileName,
                            const sDateTime &created);

// One dump as the document holds it: the opening line with its element (sector with
// number and size, or bios_data with size), one row of 80 characters per 16 bytes, and
// the closing line, each ending in CR LF. error, when not 0, is the failed read's
// error number, carried as an attribute.
std::string SectorDumpText(const u8 *bytes, size_t count, u64 number, bool biosData, u16 error);

// A value as XML character data: UTF-8, "&" and "<" as entity references, control
// characters as "?" and unpaired surrogates as U+FFFD, so the document stays
// well-formed whatever a disk holds.
std::string XmlValue(const CKString &text);
