; FAT16 boot sector and the second stage that the kernel writes to the volume's sector 1.
        bits    16
        cpu     386
        org     0x7C00

%define FAT_LAYOUT 16
%define FAT_LABEL "NO NAME    "
%define FAT_TYPE "FAT16   "
SECOND_STAGE_SECTOR equ 1
sector0:
%include "fat_header.inc"
%include "fat_loader.inc"
