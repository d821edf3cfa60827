/*
 * Words a full table in terms of GUID entries and leaves every other status to the general text of
 * EditStatusText.
 */
#include "kernel/editing/gpt/GptStatusText.h"

#include "kernel/editing/EditStatus.h"

std::string GptEditStatusText(u8 status) {
  if (status == kEditNoEntry)
    return "Unable to recover partition because every entry of the GUID partition table is in use!\n"
           "The table holds as many entries as its header allows (at most 128), and none of them is empty.\n\n"
           "Please check the partition table and delete invalid or not needed partitions first.";
  return EditStatusText(status);
}
