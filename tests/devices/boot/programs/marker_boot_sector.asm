; A partition boot sector for the master boot program's tests: shows
; "PARTITION BOOTED DL=xx SI=ENTRY" (SI=ENTRY when DS:SI points at a partition entry
; whose status byte is 0x80) and halts.
        bits    16
        org     0x7C00

        mov     cl, [si]                ; the entry's status, through the caller's DS
        xor     ax, ax
        mov     ds, ax
        mov     bp, dx
        push    cx
        mov     si, msg_booted
        call    print
        mov     ax, bp
        shr     al, 4
        call    hex_digit
        mov     ax, bp
        and     al, 15
        call    hex_digit
        pop     cx
        cmp     cl, 0x80
        jne     .halt
        mov     si, msg_entry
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

msg_booted db 13, 10, "PARTITION BOOTED DL=", 0
msg_entry  db " SI=ENTRY", 0

        times   510 - ($ - $$) db 0
        dw      0xAA55
