; NTFS boot area: 16 sectors. The boot sector moves itself high, reads the other 15
; sectors of the area right after itself and runs them; they find NTLDR in the root
; folder through the MFT, load it whole to 2000:0000 and start it with DL = the drive.

        bits    16
        cpu     386
        org     0x7C00

sector0:
        jmp     short boot_code
        nop
        db      "NTFS    "
bpb_bytes_per_sector    dw 0
bpb_sectors_per_cluster db 0
bpb_reserved_sectors    dw 0
                        db 0, 0, 0, 0, 0        ; FAT count, root entries, small total
bpb_media               db 0
                        dw 0                    ; sectors per FAT
bpb_sectors_per_track   dw 0
bpb_heads               dw 0
bpb_hidden_sectors      dd 0
                        dd 0                    ; large total (FAT only)
bpb_drive_word          dd 0                    ; 0x00800080 once filled
bpb_total_sectors       dq 0
bpb_mft_cluster         dq 0
bpb_mftmirr_cluster     dq 0
bpb_mft_record_size     db 0, 0, 0, 0           ; clusters, or -log2(bytes) when negative
bpb_index_block_size    db 0, 0, 0, 0
bpb_serial              dq 0
bpb_checksum            dd 0
%if ($ - $$) != 84
%error "NTFS parameter block must end at offset 84"
%endif

AREA_SECTORS    equ 16
STAGE_TAG       equ 0x4E585751          ; "QWXN"

%include "relocate.inc"

boot_code:
        RELOCATE_HIGH
        call    disk_init
        cmp     word [bpb_bytes_per_sector], 512
        jne     disk_error
        mov     eax, [bpb_hidden_sectors]
        mov     bx, stage
        mov     cx, AREA_SECTORS - 1
.read:
        inc     eax
        call    read_lba
        jc      disk_error
        add     bx, 512
        loop    .read
        cmp     dword [stage], STAGE_TAG
        je      stage_entry

disk_error:
        mov     si, msg_disk_error
; Shows the message at SI and the restart prompt, then waits for Ctrl+Alt+Del.
fail:
        call    print
        mov     si, msg_restart
        call    print
.wait:
        sti
        hlt
        jmp     short .wait

%include "bios_print.inc"
%include "bios_disk.inc"

msg_disk_error  db 13, 10, "A disk read error occurred", 0
msg_restart     db 13, 10, "Press Ctrl+Alt+Del to restart", 13, 10, 0

%include "sector_end.inc"
        END_SECTOR sector0

; ------------------------------------------------------------ sectors 1 to 15
stage:
        dd      STAGE_TAG
stage_entry:
        mov     si, msg_missing
        jmp     fail

msg_missing     db 13, 10, "NTLDR is missing", 0
msg_compressed  db 13, 10, "NTLDR is compressed", 0

%if ($ - stage) > (AREA_SECTORS - 1) * 512
%error "NTFS boot area overflows its 16 sectors"
%endif
        times   (AREA_SECTORS - 1) * 512 - ($ - stage) db 0
