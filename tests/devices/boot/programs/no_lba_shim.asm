; Makes the BIOS look like one without disk extensions, then boots sector 1 as if it
; were the master boot record. Installed as sector 0 of a test disk whose sector 1 holds
; the master boot program with its table: INT 13h AH=41h (extensions present?) and
; AH=42h (extended read) now fail, so the program must fall back to CHS reads.
        bits    16
        org     0x7C00

BLOCK_AT        equ 0x0700              ; where the resident part is copied
%define AT(label) (BLOCK_AT + (label - block))

        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        cld
        mov     si, block
        mov     di, BLOCK_AT
        mov     cx, block_end - block
        rep     movsb
        mov     eax, [0x13 * 4]
        mov     [AT(old_vector)], eax
        mov     word [0x13 * 4], AT(handler)
        mov     word [0x13 * 4 + 2], 0
        jmp     0x0000:AT(load)

; Copied to BLOCK_AT, so that loading sector 1 over 0000:7C00 does not overwrite it.
block:
load:
        ; Sector 1 (cylinder 0, head 0, sector 2) to 0000:7C00 through the old service.
        mov     ax, 0x0201
        mov     cx, 0x0002
        xor     dh, dh
        mov     bx, 0x7C00
        int     0x13
        jc      $
        jmp     0x0000:0x7C00
handler:
        cmp     ah, 0x41
        je      .refuse
        cmp     ah, 0x42
        je      .refuse
        jmp     far [cs:AT(old_vector)]
.refuse:
        mov     ah, 0x01                ; invalid function
        stc
        retf    2                       ; keep the carry for the caller
old_vector      dd 0
block_end:

        times   510 - ($ - $$) db 0
        dw      0xAA55
