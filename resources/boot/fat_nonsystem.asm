; Boot sector for a FAT volume that holds no operating system: says so, waits for a
; key and has the BIOS try the next boot device. The kernel writes it when it rebuilds
; a volume's boot sector; for FAT12/16 volumes it sets the jump to offset 62 and puts a
; jump to this code (offset 90) there, so the code must not use bytes 62 to 89.

        bits    16
        org     0x7C00

%define FAT_LAYOUT 32
sector0:
%include "fat_header.inc"

boot_code:
        xor     ax, ax
        mov     ds, ax
        mov     si, message
        call    print
        xor     ah, ah
        int     0x16
        int     0x19

%include "bios_print.inc"

message db 13, 10, 13, 10
        db "Non system disk. Please change bootable device and press any key to reboot..."
        db 13, 10, 0

%include "sector_end.inc"
        END_SECTOR sector0
