; Makes the BIOS look like one without disk extensions, then boots another sector as if
; the BIOS had loaded it: by default sector 1 of the hard disk (holding the master boot
; program with its table), with BOOT_DRIVE=0 the first sector of the floppy disk.
; INT 13h AH=41h (extensions present?) and AH=42h (extended read) now fail, so the
; program started must read by cylinder, head and sector.
        bits    16
        org     0x7C00

%ifndef BOOT_DRIVE
%define BOOT_DRIVE 0x80
%endif
%if BOOT_DRIVE == 0x80
BOOT_CX         equ 0x0002              ; cylinder 0, sector 2: the disk's sector 1
%else
BOOT_CX         equ 0x0001              ; cylinder 0, sector 1
%endif

; The resident part goes to 9000:0000, above what the programs under test load files
; into (they keep below 8000:0000 or 9000:0000 and use little more than 9000:A000).
BLOCK_SEG       equ 0x9000
%define AT(label) (label - block)

        cli
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        cld
        mov     ax, BLOCK_SEG
        mov     es, ax
        mov     si, block
        xor     di, di
        mov     cx, block_end - block
        rep     movsb
        mov     eax, [0x13 * 4]
        mov     [es:AT(old_vector)], eax
        mov     word [0x13 * 4], AT(handler)
        mov     word [0x13 * 4 + 2], BLOCK_SEG
        xor     ax, ax
        mov     es, ax
        jmp     BLOCK_SEG:AT(load)

; Copied to BLOCK_SEG, so that loading a sector over 0000:7C00 does not overwrite it.
block:
load:
        ; The sector to 0000:7C00 through the old service; a floppy drive may need a
        ; reset and another try first.
        mov     si, 4
.try:
        mov     ax, 0x0201
        mov     cx, BOOT_CX
        xor     dh, dh
        mov     dl, BOOT_DRIVE
        mov     bx, 0x7C00
        int     0x13
        jnc     .loaded
        xor     ax, ax
        int     0x13
        dec     si
        jnz     .try
        jmp     $
.loaded:
        mov     dl, BOOT_DRIVE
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
