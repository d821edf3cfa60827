// The kernel message table: fixed indexes, texts exactly as the kernel shows them.
#include "kernel/core/KMessageTable.h"

#include "kernel/core/KMessages.h"

// Ties the count to the message names in KMessages.h: the highest named index plus one has to
// equal kKernelMessageCount, so with 97 messages the last name stands for 96. A name added or
// removed at the end without changing the count stops the build here. The check does not look at
// the texts themselves. An array with a fixed bound rejects surplus texts at compile time but
// silently fills absent ones with null pointers, and KernelMessage would then hand such a null to
// CKString. A new message therefore needs its name, its text and the raised count together.
static_assert(kMsgRaidAnalysisProgress + 1 == kKernelMessageCount, "every message has its name");

// The position of a text is its message number, so new texts go at the end; one inserted after 12
// would make KernelMessage(13) return it instead of "Disk is full.". A lost comma does similar
// harm, because adjacent literals join into one text and every later index moves down by one. The
// numbers beside the entries help to spot such a shift. The kind and order of the %s and %d marks
// are a contract with whoever fills them in: entry 6 takes text, number, text. Blanks at either
// end, as in 19 and 25, belong to the text.
const char16_t *const kKernelMessages[kKernelMessageCount] = {
    u"Error (%s) reading sector %d on %s.",  // 0
    u"Error (%s) writing sector %d on %s.",  // 1
    u"Error (%s) reading cluster %d on %s.",  // 2
    u"Error (%s) writing cluster %d on %s.",  // 3
    u"Error (%s) reading file %s.",  // 4
    u"Error (%s) writing file %s.",  // 5
    u"Bad (%s) sector %d detected on %s.",  // 6
    u"Bad (%s) sectors detected from %d to %d on %s.",  // 7
    u"unreadable",  // 8
    u"unwritable",  // 9
    u"Unable to create folder %s.",  // 10
    u"Unable to create file %s.",  // 11
    u"No free space for %s.",  // 12
    u"Disk is full.",  // 13
    u"Enter new file name.",  // 14
    u"Enter new path for %s",  // 15
    u"%s already exists. Replace it?",  // 16
    u"Error (%s) refreshing device %s.",  // 17
    u"Analyzing devices ...",  // 18
    u"Analyzing device ",  // 19
    u"Analyzing volume ",  // 20
    u"Bad signature in sector %d on %s.",  // 21
    u"File system in Boot Sectors (%s) differs from defined in the Partition Table (%s) for device %s, partition %s starting from sector %d.",  // 22
    u"Primary and Copy of Boot Sector differ and both invalid for device %s, partition %s starting from sector %d.",  // 23
    u"Device %s, partition %s starting from sector %d: Primary Boot Sector and its Copy differ. File system: in the Partition Table - %s, in the Primary Boot Sector - %s, in the Copy of Boot Sector - %s.",  // 24
    u" Do you want to use the information from Boot Sector? (if you get unsatisfactory results, please use another choice)",  // 25
    u" Primary Boot Sector information is used.",  // 26
    u" Information from the Copy of Boot Sector is used.",  // 27
    u"Device %s: GPT configuration in Primary Header and its Copy differ.",  // 28
    u" Do you want to use the information from Primary Header? (if you get unsatisfactory results, please use another choice)",  // 29
    u" Primary GPT Header information is used.",  // 30
    u" Information from the Copy of GPT Header is used.",  // 31
    u"Not all dynamic devices present on computer.",  // 32
    u"completed",  // 33
    u"stopped",  // 34
    u"Search started on %s",  // 35
    u"Search ~ [found %d items]",  // 36
    u"Searching on %s ...",  // 37
    u"Recovery started for %s [%s]",  // 38
    u"%s already exists. Recovering to %s ...",  // 39
    u"Recovery ~ for %s",  // 40
    u"Recovered %s ...",  // 41
    u"Image checking started",  // 42
    u"Image checking ~",  // 43
    u"Checking %s ...",  // 44
    u"Checking %s of %s ...",  // 45
    u"- error reading sector #%d",  // 46
    u"- invalid check sum",  // 47
    u"Enter next chunk name",  // 48
    u"Creating raw image of %s",  // 49
    u"Image creating ~",  // 50
    u"Saving image to %s ...",  // 51
    u"Saving %s of %s ...",  // 52
    u"Saving %s of %s ... (compression ratio: %d%)",  // 53
    u"Critical error in compression. Process terminated.",  // 54
    u"Image restoring started",  // 55
    u"Image restoring ~",  // 56
    u"Restored %s of %s ...",  // 57
    u"Error locking drive %s",  // 58
    u"Enter chunk #%d of image:",  // 59
    u"Open VSS call has failed with error: %s.",  // 60
    u"Drive scan started on %s",  // 61
    u"Drive scan ~",  // 62
    u"Preparing to scan ...",  // 63
    u"Searching unlinked items ...",  // 64
    u"Analyzing found information ...",  // 65
    u"Drive Scan processed %d of %d clusters [found %d unlinked folders]",  // 66
    u"Drive Scan processed %d of %d sectors [found %d items]",  // 67
    u"Device scan started on %s (%s)",  // 68
    u"Device scan ~ [found %d partitions and %d files]",  // 69
    u"Device scan ~ [found %d partitions]",  // 70
    u"Scanning %s ...",  // 71
    u"Processed %s of %s [found %d partitions and %d files]",  // 72
    u"Processed %s of %s [found %d partitions]",  // 73
    u"Clone device started",  // 74
    u"Clone device ~",  // 75
    u"Copied %s of %s ...",  // 76
    u"Drive wipe for %s started",  // 77
    u"Drive wipe ~",  // 78
    u"Pass %d (%s): Wiping files in %s ...",  // 79
    u"Pass %d (%s): Wiping free clusters ...",  // 80
    u"Kill for %s started",  // 81
    u"Kill ~",  // 82
    u"Pass %d (%s): Killed %s from %s",  // 83
    u"Verified %s from %s (%d% of all size)",  // 84
    u"Format started",  // 85
    u"Format ~",  // 86
    u"Formated ...",  // 87
    u"Primary Boot Sector looks valid but Boot Sector Copy is not. Boot Sector Copy is replaced with Primary Boot Sector.",  // 88
    u"Boot Sector Copy looks valid but Primary Boot Sector is not. Primary Boot Sector is replaced with Boot Sector Copy.",  // 89
    u"Both Primary Boot Sector and Boot Sector Copy look invalid. Both Boot Sectors are replaced with Boot Sector Template.",  // 90
    u"Find data started on %s",  // 91
    u"Find data ~ [found %d points]",  // 92
    u"Analyzing %s of %s ... [found %d points]",  // 93
    u"Analiz Raid started",  // 94
    u"Analiz Raid ~",  // 95
    u"Analiz Raid: %d from %d ...",  // 96
};
