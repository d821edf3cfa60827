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
; The rest of the area: find NTLDR through the MFT and the root folder's index.
; Everything stays in this program's segment: records and index blocks are read to
; the buffers below, so an MFT record may be up to 4 KiB and an index block up to 8 KiB.

LOAD_SEG        equ 0x2000              ; NTLDR is loaded and started at 2000:0000
MFT0_BUF        equ 0xA000              ; record 0 of the MFT, which maps the MFT
REC_BUF         equ 0xB000              ; the record being looked at
INDEX_BUF       equ 0xC000              ; an index block of the root folder
MAX_RECORD_SECTORS equ 8
MAX_INDEX_SECTORS  equ 16
MAX_INDEX_DEPTH    equ 16

v_rec_sectors   equ VARS + 0            ; word: sectors of an MFT record
v_rec_bytes     equ VARS + 2            ; word
v_idx_sectors   equ VARS + 4            ; word: sectors of an index block
v_idx_unit      equ VARS + 6            ; word: sectors per index-block VCN
v_mft_runs      equ VARS + 8            ; word: run list of the MFT
v_index_runs    equ VARS + 10           ; word: run list of the root's index blocks (0: none)
v_found         equ VARS + 12           ; dword: record number of the file found
v_next_vcn      equ VARS + 16           ; dword: index block to look in next
v_depth         equ VARS + 20           ; byte
v_boot_runs     equ VARS + 24           ; 10 bytes: a run list for the MFT's first extent

ATTR_DATA       equ 0x80
ATTR_INDEX_ROOT equ 0x90
ATTR_INDEX_ALLOCATION equ 0xA0

stage:
        dd      STAGE_TAG
stage_entry:
        mov     al, [bpb_mft_record_size]
        call    size_in_sectors
        jc      missing
        cmp     ax, MAX_RECORD_SECTORS
        ja      missing
        mov     [v_rec_sectors], ax
        shl     ax, 9
        mov     [v_rec_bytes], ax
        mov     al, [bpb_index_block_size]
        call    size_in_sectors
        jc      missing
        cmp     ax, MAX_INDEX_SECTORS
        ja      missing
        mov     [v_idx_sectors], ax
        ; Index blocks are numbered in clusters, or in sectors when smaller than one.
        movzx   cx, byte [bpb_sectors_per_cluster]
        cmp     ax, cx
        jae     .unit
        mov     cx, 1
.unit:
        mov     [v_idx_unit], cx

        ; Record 0 describes where the MFT lies; it stands at the start of the MFT, so
        ; it is read through a run list made up for that first extent.
        mov     di, v_boot_runs
        mov     byte [di], 0x44
        or      dword [di + 1], -1
        mov     eax, [bpb_mft_cluster]
        mov     [di + 5], eax
        mov     byte [di + 9], 0
        mov     [v_mft_runs], di
        xor     eax, eax
        mov     di, MFT0_BUF
        call    read_mft_record
        jc      missing
        mov     eax, ATTR_DATA
        mov     dl, 1
        call    find_attribute
        jc      missing
        call    run_list
        jc      missing
        mov     [v_mft_runs], si

        ; The root folder is record 5; its index root holds the top node.
        mov     eax, 5
        mov     di, REC_BUF
        call    read_mft_record
        jc      missing
        mov     eax, ATTR_INDEX_ALLOCATION
        xor     dl, dl
        call    find_attribute
        mov     si, 0
        jc      .no_blocks
        call    run_list
        jnc     .no_blocks
        xor     si, si
.no_blocks:
        mov     [v_index_runs], si
        mov     eax, ATTR_INDEX_ROOT
        xor     dl, dl
        call    find_attribute
        jc      missing
        cmp     byte [bx + 8], 0        ; the index root is always resident
        jne     missing
        add     bx, [bx + 0x14]
        add     bx, 16                  ; the node header follows the root's own fields
        mov     byte [v_depth], MAX_INDEX_DEPTH

.search:
        call    search_node
        cmp     al, 1
        jb      .found
        ja      missing
        ; Go down into the index block named by the entry.
        mov     si, [v_index_runs]
        test    si, si
        jz      missing
        dec     byte [v_depth]
        jz      missing
        mov     eax, [v_next_vcn]
        movzx   ecx, word [v_idx_unit]
        mul     ecx
        test    edx, edx
        jnz     missing
        mov     bx, INDEX_BUF
        mov     cx, [v_idx_sectors]
        call    read_file_sectors
        jc      disk_error
        mov     di, bx
        cmp     dword [di], 'INDX'
        jne     missing
        call    apply_fixup
        jc      missing
        lea     bx, [di + 0x18]
        jmp     short .search

.found:
        mov     eax, [v_found]
        mov     di, REC_BUF
        call    read_mft_record
        jc      missing
        test    byte [di + 0x16], 1     ; the record is in use
        jz      missing
        mov     eax, ATTR_DATA
        mov     dl, 1
        call    find_attribute
        jc      missing
        test    word [bx + 0x0C], 0x00FF ; compressed data
        jnz     compressed
        mov     ax, LOAD_SEG
        mov     es, ax
        cmp     byte [bx + 8], 0
        jne     .non_resident
        mov     cx, [bx + 0x10]         ; resident: the value is in the record
        mov     si, bx
        add     si, [bx + 0x14]
        xor     di, di
        rep     movsb
        jmp     short start_loader
.non_resident:
        mov     ecx, [bx + 0x30]        ; data size, rounded up to sectors
        add     ecx, 511
        shr     ecx, 9
        jz      missing
        call    run_list
        jc      missing
        xor     eax, eax
        xor     bx, bx
.load:
        call    read_file_sector
        jc      disk_error
        mov     dx, es
        add     dx, 0x20
        cmp     dx, RELOC_SEG           ; the file must not reach this program
        jae     disk_error
        mov     es, dx
        inc     eax
        dec     ecx
        jnz     .load
start_loader:
        mov     dl, [disk_drive]
        jmp     LOAD_SEG:0x0000

missing:
        mov     si, msg_missing
        jmp     fail
compressed:
        mov     si, msg_compressed
        jmp     fail

; size_in_sectors: AL = a size byte of the parameter block (clusters, or a negative
; power of two in bytes). AX = the size in sectors; CF set when it is not usable.
size_in_sectors:
        test    al, al
        jz      .bad
        js      .power
        movzx   cx, byte [bpb_sectors_per_cluster]
        xor     ah, ah
        mul     cx
        test    dx, dx
        jnz     .bad
        test    ax, ax
        jz      .bad
        ret
.power:
        neg     al
        cmp     al, 9
        jb      .bad                    ; less than a sector
        cmp     al, 16
        ja      .bad
        mov     cl, al
        sub     cl, 9
        mov     ax, 1
        shl     ax, cl
        clc
        ret
.bad:
        stc
        ret

; read_mft_record: EAX = record number, DI = buffer. CF set when the record is not a
; valid file record; a failed read ends with the read-error message.
read_mft_record:
        pushad
        movzx   ecx, word [v_rec_sectors]
        mul     ecx
        mov     si, [v_mft_runs]
        mov     bx, di
        call    read_file_sectors
        jc      disk_error
        cmp     dword [di], 'FILE'
        jne     .bad
        call    apply_fixup
        popad
        ret
.bad:
        popad
        stc
        ret

; apply_fixup: DI = a record or index block of CX sectors. Puts back the last word of
; each sector from the update sequence array; CF set when a sector does not carry the
; update sequence number (a torn or foreign record).
apply_fixup:
        pusha
        mov     si, [di + 4]
        mov     dx, [di + 6]
        dec     dx
        jz      .bad
        cmp     dx, cx
        ja      .bad
        cmp     si, 400
        ja      .bad
        add     si, di
        mov     ax, [si]
        lea     bx, [di + 510]
.sector:
        add     si, 2
        cmp     [bx], ax
        jne     .bad
        mov     cx, [si]
        mov     [bx], cx
        add     bx, 512
        dec     dx
        jnz     .sector
        popa
        clc
        ret
.bad:
        popa
        stc
        ret

; find_attribute: DI = a record, EAX = attribute type, DL = 1 for the unnamed one only.
; BX = the attribute; CF set when the record has none.
find_attribute:
        push    cx
        push    si
        mov     bx, [di + 0x14]
.check:
        cmp     bx, [v_rec_bytes]
        jae     .none
        add     bx, di
        cmp     [bx], eax
        jb      .next
        ja      .none                   ; attributes are sorted; the end mark is 0xFFFFFFFF
        test    dl, dl
        jz      .found
        cmp     byte [bx + 9], 0        ; name length
        je      .found
.next:
        mov     cx, [bx + 4]
        cmp     cx, 0x18
        jb      .none
        sub     bx, di
        add     bx, cx
        jc      .none
        jmp     short .check
.found:
        clc
        jmp     short .out
.none:
        stc
.out:
        pop     si
        pop     cx
        ret

; run_list: BX = an attribute. SI = its run list; CF set when it is resident.
run_list:
        cmp     byte [bx + 8], 0
        je      .resident
        mov     si, bx
        add     si, [bx + 0x20]
        clc
        ret
.resident:
        stc
        ret

; search_node: BX = an index node header, holding file-name keys in collation order.
; AL = 0 when NTLDR is in the node (v_found = its record), 1 when it can only be in the
; block v_next_vcn below, 2 when it is in neither.
search_node:
        mov     si, bx
        add     si, [bx]
        mov     bp, bx
        add     bp, [bx + 4]
.entry:
        cmp     si, bp
        jae     .absent
        test    byte [si + 12], 2       ; the last entry has no key
        jnz     .down
        call    compare_name
        je      .found
        ja      .down
        mov     ax, [si + 8]
        cmp     ax, 16
        jb      .absent
        add     si, ax
        jmp     short .entry
.down:
        test    byte [si + 12], 1
        jz      .absent
        add     si, [si + 8]
        mov     eax, [si - 8]
        mov     [v_next_vcn], eax
        mov     al, 1
        ret
.found:
        mov     eax, [si]
        mov     [v_found], eax
        mov     al, 0
        ret
.absent:
        mov     al, 2
        ret

; compare_name: SI = an index entry. Compares its file name with NTLDR, letters a to z
; taken as upper case; the flags as after CMP entry, NTLDR.
compare_name:
        pusha
        movzx   cx, byte [si + 0x50]
        lea     si, [si + 0x52]
        mov     di, loader_name
        mov     dx, loader_name_end - loader_name
.char:
        jcxz    .lengths
        test    dx, dx
        jz      .lengths
        lodsw
        cmp     ax, 'a'
        jb      .upper
        cmp     ax, 'z'
        ja      .upper
        sub     ax, 0x20
.upper:
        movzx   bx, byte [di]
        inc     di
        cmp     ax, bx
        jne     .done
        dec     cx
        dec     dx
        jmp     short .char
.lengths:
        cmp     cx, dx
.done:
        popa
        ret

; read_file_sectors: CX sectors from file sector EAX on to ES:BX, through the run list
; at SI; CF set at the first failure.
read_file_sectors:
        pushad
.next:
        call    read_file_sector
        jc      .out
        inc     eax
        add     bx, 512
        loop    .next
        clc
.out:
        popad
        ret

; read_file_sector: file sector EAX to ES:BX through the run list at SI; CF set when
; the sector lies in no run, in a sparse run, beyond 32-bit sector numbers, or the read
; failed.
read_file_sector:
        pushad
        xor     edx, edx
        movzx   ecx, byte [bpb_sectors_per_cluster]
        div     ecx
        mov     edi, edx                ; sector within the cluster
        call    map_vcn
        jc      .out
        mul     ecx
        test    edx, edx
        jnz     .fail
        add     eax, edi
        jc      .out
        add     eax, [bpb_hidden_sectors]
        jc      .out
        call    read_lba
        jmp     short .out
.fail:
        stc
.out:
        popad
        ret

; map_vcn: DS:SI = a run list, EAX = a cluster of the file. EAX = where it lies on the
; volume; CF set when no run holds it or its run is sparse. Keeps other registers.
map_vcn:
        push    ebx
        push    ecx
        push    edx
        push    esi
        push    edi
        push    ebp
        xor     ebx, ebx                ; first file cluster of the run
        xor     ebp, ebp                ; its volume cluster
.run:
        movzx   cx, byte [si]
        inc     si
        jcxz    .fail
        push    cx
        and     cl, 0x0F
        xor     di, di
        call    get_number              ; EDX = clusters in the run
        pop     cx
        shr     cl, 4
        push    edx
        mov     di, cx                  ; a signed change; none for a sparse run
        call    get_number
        add     ebp, edx
        pop     edx
        mov     ecx, eax
        sub     ecx, ebx
        cmp     ecx, edx
        jb      .inside
        add     ebx, edx
        jmp     short .run
.inside:
        test    di, di
        jz      .fail
        lea     eax, [ebp + ecx]
        clc
        jmp     short .out
.fail:
        stc
.out:
        pop     ebp
        pop     edi
        pop     esi
        pop     edx
        pop     ecx
        pop     ebx
        ret

; get_number: DS:SI = a little-endian number of CX bytes, signed when DI is not 0.
; EDX = its low 32 bits; SI moves past it.
get_number:
        xor     edx, edx
        jcxz    .done
        add     si, cx
        push    si
        dec     si
        test    di, di
        jz      .byte
        test    byte [si], 0x80
        jz      .byte
        dec     edx
.byte:
        shl     edx, 8
        mov     dl, [si]
        dec     si
        loop    .byte
        pop     si
.done:
        ret

loader_name     db "NTLDR"
loader_name_end:
msg_missing     db 13, 10, "NTLDR is missing", 0
msg_compressed  db 13, 10, "NTLDR is compressed", 0

%if ($ - stage) > (AREA_SECTORS - 1) * 512
%error "NTFS boot area overflows its 16 sectors"
%endif
        times   (AREA_SECTORS - 1) * 512 - ($ - stage) db 0
