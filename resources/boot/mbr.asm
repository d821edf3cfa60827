; Standard master boot record program: the first 440 bytes of sector 0. The disk
; signature, the partition table and the 0xAA55 mark that follow it belong to the
; table writer and are not part of this image.
;
; The BIOS loads sector 0 to 0000:7C00 and jumps to it with DL = the boot drive. The
; program moves itself to 0000:7E00 so that the active partition's boot sector can be
; loaded to 0000:7C00, where every boot sector expects to run, then jumps to it with
; DL = the drive and DS:SI = its partition entry (in the moved copy of the table).

        bits    16
        cpu     386
        org     0x7E00

LOAD_AT         equ 0x7C00
TABLE           equ 0x7E00 + 446        ; the partition table in the moved copy
DISK_VARS       equ 0x0600

start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, LOAD_AT
        mov     ds, ax
        mov     es, ax
        sti
        cld
        mov     si, LOAD_AT
        mov     di, 0x7E00
        mov     cx, 256
        rep     movsw
        jmp     0x0000:moved            ; also normalises CS for BIOSes that enter at 07C0:0000

moved:
        call    disk_init

        mov     si, TABLE
        mov     cx, 4
.find:
        cmp     byte [si], 0x80
        je      .found
        add     si, 16
        loop    .find
        mov     si, msg_no_active
        jmp     short fail

.found:
        mov     eax, [si + 8]           ; first sector of the partition
        mov     bx, LOAD_AT             ; ES = 0
        call    read_lba
        jnc     .check
        mov     si, msg_read_error
        jmp     short fail
.check:
        cmp     word [LOAD_AT + 510], 0xAA55
        je      .start_it
        mov     si, msg_bad_sector
        jmp     short fail
.start_it:
        mov     dl, [disk_drive]
        jmp     0x0000:LOAD_AT

; Shows the message at SI, then asks for a key and has the BIOS try to boot again.
fail:
        call    print
        mov     si, msg_press_key
        call    print
        xor     ah, ah
        int     0x16
        int     0x19

%include "bios_print.inc"
%include "bios_disk.inc"

msg_no_active   db 13, 10, "Active partition not found!", 0
msg_read_error  db 13, 10, "Error reading boot sector!", 0
msg_bad_sector  db 13, 10, "Bad boot sector!", 0
msg_press_key   db 13, 10, "Press any key...", 0

%if ($ - $$) > 440
%error "master boot program is larger than 440 bytes"
%endif
        times   440 - ($ - $$) db 0
