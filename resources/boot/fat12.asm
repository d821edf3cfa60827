; FAT12 boot sector: a one-sector loader of KERNEL.SYS from the root folder. It loads
; the whole file to 0060:0000 and starts it there with DL = the boot drive.

        bits    16
        cpu     386
%define DISK_BPB_CHS
; Lower than the other loaders, so that the folder buffer can end at the segment's end
; (the entry loop stops where its offset wraps to 0) and still stay clear of the BIOS's
; data below 640 KiB.
%define RELOC_SEGMENT 0x8000
        org     0x7C00

%define FAT_LAYOUT 16
%define FAT_LABEL "NO NAME    "
%define FAT_TYPE "FAT12   "
sector0:
%include "fat_header.inc"
%include "relocate.inc"

KERNEL_SEG      equ 0x0060
FAT_BUF         equ 0x8000              ; the first FAT, at most 12 sectors (4084 entries)
FAT_BUF_SECTORS equ 12
DIR_BUF         equ 0x10000 - 512       ; one root folder sector, up to the segment's end

boot_code:
        RELOCATE_HIGH
        mov     [disk_drive], dl

        ; The first FAT follows the reserved sectors; it is read whole (at most the 12
        ; sectors that 4084 entries fill).
        mov     eax, [bpb_hidden_sectors]
        movzx   ebx, word [bpb_reserved_sectors]
        add     eax, ebx
        movzx   ebp, word [bpb_sectors_per_fat16]
        mov     cx, bp
        cmp     cx, FAT_BUF_SECTORS
        jbe     .fat_size
        mov     cx, FAT_BUF_SECTORS
.fat_size:
        jcxz    invalid
        mov     bx, FAT_BUF
        push    eax
.read_fat:
        call    read_lba
        jc      invalid
        inc     eax
        add     bh, 2
        loop    .read_fat
        pop     eax
        ; The root folder follows the FATs, the data area (EBP) the root folder.
        movzx   cx, byte [bpb_fat_count]
.skip_fat:
        add     eax, ebp
        loop    .skip_fat
        mov     cx, [bpb_root_entries]
        add     cx, 15
        shr     cx, 4                   ; 16 entries per sector
        movzx   ebp, cx
        add     ebp, eax

.root_sector:                           ; (a root of 0 sectors ends at a zero entry)
        mov     bx, DIR_BUF
        call    read_lba
        jc      invalid
        mov     di, bx
.entry:
        cmp     byte [di], 0            ; end of the folder
        je      invalid
        push    cx
        push    di
        mov     si, kernel_name
        mov     cx, 11
        repe    cmpsb
        pop     di
        pop     cx
        jne     .next_entry
        test    byte [di + 11], 0x18    ; neither a folder nor a volume label
        jz      found
.next_entry:
        add     di, 32
        jnz     .entry                  ; the offset wraps to 0 after the sector's last entry
        inc     eax
        dec     cx
        jmp     short .root_sector

invalid:
        mov     si, msg_invalid
        call    print
        xor     ah, ah
        int     0x16
        int     0x19

found:
        mov     ecx, [di + 28]          ; bytes still to load
        mov     di, [di + 26]           ; first cluster
        push    KERNEL_SEG
        pop     es
        xor     bx, bx
.cluster:
        lea     si, [di - 2]            ; clusters 2 to 0xFF6 hold data; anything else
        cmp     si, 0xFF5               ; ends the chain before the file did
        jae     invalid
        movzx   ax, byte [bpb_sectors_per_cluster]
        push    ax
        mul     si
        push    dx
        push    ax
        pop     eax
        pop     dx                      ; sectors of the cluster still to read
        add     eax, ebp
.sector:
        call    read_lba
        jc      invalid
        mov     si, es
        add     si, 0x20
        js      invalid                 ; the file must stay below 8000:0000, where this program is
        mov     es, si
        inc     eax
        sub     ecx, 512
        jbe     start_kernel
        dec     dx
        jnz     .sector
        ; Next cluster: 12 bits at byte offset cluster * 3 / 2 of the FAT (inside the
        ; buffer for every cluster number checked above); odd clusters use the high 12.
        mov     bx, di
        shr     bx, 1
        mov     bx, [FAT_BUF + bx + di]
        jnc     .even
        shr     bx, 4
.even:
        and     bh, 0x0F
        mov     di, bx
        xor     bx, bx
        jmp     short .cluster

start_kernel:
        mov     dl, [disk_drive]
        jmp     KERNEL_SEG:0x0000

%include "bios_print.inc"
%include "bios_disk.inc"

kernel_name     db "KERNEL  SYS"
msg_invalid     db "Invalid boot file.", 13, 10, "Press any key...", 0

%include "sector_end.inc"
        END_SECTOR sector0
