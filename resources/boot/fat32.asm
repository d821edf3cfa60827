; FAT32 boot sector and the second stage that the kernel writes to the volume's sector 12.
        bits    16
        cpu     386
        org     0x7C00

%define FAT_LAYOUT 32
%define FAT_LABEL "NO NAME    "
%define FAT_TYPE "FAT32   "
SECOND_STAGE_SECTOR equ 12
sector0:
%include "fat_header.inc"
%include "fat_loader.inc"
