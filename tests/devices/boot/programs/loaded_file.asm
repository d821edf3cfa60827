; A file for the boot loaders to start (KERNEL.SYS, NTLDR, BOOTMGR in the tests). It is
; FILE_SIZE bytes long and ends with the four bytes "TAIL", so that it can tell whether
; it was loaded whole. It shows "<FILE_NAME> STARTED DL=xx TAIL OK" (or "TAIL MISSING"),
; where xx is the drive number it was given, and halts.
        bits    16
        org     0

%ifndef FILE_SIZE
%define FILE_SIZE 40000
%endif
%ifndef FILE_NAME
%define FILE_NAME "FILE"
%endif

        mov     ax, cs
        mov     ds, ax
        mov     bp, dx
        mov     si, msg_started
        call    print
        mov     ax, bp
        shr     al, 4
        call    hex_digit
        mov     ax, bp
        and     al, 15
        call    hex_digit
        ; The tail may lie beyond the first 64 KiB of the file.
        mov     ax, cs
        add     ax, (FILE_SIZE - 4) >> 4
        mov     es, ax
        mov     si, msg_tail_ok
        cmp     word [es:((FILE_SIZE - 4) & 15)], 'TA'
        jne     .missing
        cmp     word [es:((FILE_SIZE - 4) & 15) + 2], 'IL'
        je      .show
.missing:
        mov     si, msg_tail_missing
.show:
        call    print
.halt:
        hlt
        jmp     short .halt

hex_digit:
        add     al, '0'
        cmp     al, '9'
        jbe     .out
        add     al, 7
.out:
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        ret

print:
        lodsb
        test    al, al
        jz      .done
        mov     ah, 0x0E
        mov     bx, 7
        int     0x10
        jmp     short print
.done:
        ret

msg_started      db 13, 10, FILE_NAME, " STARTED DL=", 0
msg_tail_ok      db " TAIL OK", 0
msg_tail_missing db " TAIL MISSING", 0

        times   FILE_SIZE - 4 - ($ - $$) db 0x5A
tail    db      "TAIL"
