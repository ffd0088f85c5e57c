;; The demo game's module: it owns the pack once it is copied into memory. It checks the
;; pack's layout, digests it, finds records by tag and paints the tile map into an RGBA
;; buffer that the page puts on its canvas.
;;
;; Pack layout (little-endian): "TPCK", u16 version (1), u16 record count, then per record
;; a four-byte ASCII tag, a u32 size and that many bytes. Nothing may follow the last one.
(module
  (memory (export "memory") 1)

  ;; Bump allocator: the page allocates the pack and the frame once, so nothing is freed.
  ;; The first KiB stays unused so that a zero pointer always means "failed".
  (global $heap_top (mut i32) (i32.const 1024))

  ;; Size of the record that pack_find found last; a second export keeps both results i32.
  (global $found_size (mut i32) (i32.const 0))

  (func (export "alloc") (param $size i32) (result i32)
    (local $ptr i32)
    (local $end i32)
    (local $pages_needed i32)
    (local.set $ptr
      (i32.and (i32.add (global.get $heap_top) (i32.const 7)) (i32.const -8)))
    (local.set $end (i32.add (local.get $ptr) (local.get $size)))
    ;; A wrapped end means a request larger than the address space.
    (if (i32.lt_u (local.get $end) (local.get $ptr))
      (then (return (i32.const 0))))
    (local.set $pages_needed
      (i32.sub
        (i32.shr_u (i32.add (local.get $end) (i32.const 0xffff)) (i32.const 16))
        (memory.size)))
    (if (i32.gt_s (local.get $pages_needed) (i32.const 0))
      (then
        (if (i32.eq (memory.grow (local.get $pages_needed)) (i32.const -1))
          (then (return (i32.const 0))))))
    (global.set $heap_top (local.get $end))
    (local.get $ptr))

  ;; 32-bit FNV-1a: small enough to write by hand here and in the test, and any changed
  ;; byte of the pack changes it.
  (func (export "fnv1a") (param $ptr i32) (param $len i32) (result i32)
    (local $hash i32)
    (local $end i32)
    (local.set $hash (i32.const 0x811c9dc5))
    (local.set $end (i32.add (local.get $ptr) (local.get $len)))
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $ptr) (local.get $end)))
        (local.set $hash
          (i32.mul
            (i32.xor (local.get $hash) (i32.load8_u (local.get $ptr)))
            (i32.const 0x01000193)))
        (local.set $ptr (i32.add (local.get $ptr) (i32.const 1)))
        (br $next)))
    (local.get $hash))

  ;; Walks every record so that a truncated or padded pack is refused before any record is
  ;; read. Returns the record count, or -1 bad magic, -2 unknown version, -3 a record runs
  ;; past the end, -4 bytes after the last record.
  (func $pack_records (export "pack_records") (param $ptr i32) (param $len i32) (result i32)
    (local $end i32)
    (local $count i32)
    (local $index i32)
    (local $size i32)
    (if (i32.lt_u (local.get $len) (i32.const 8))
      (then (return (i32.const -3))))
    (if (i32.ne (i32.load (local.get $ptr)) (i32.const 0x4b435054))
      (then (return (i32.const -1))))
    (if (i32.ne (i32.load16_u offset=4 (local.get $ptr)) (i32.const 1))
      (then (return (i32.const -2))))
    (local.set $count (i32.load16_u offset=6 (local.get $ptr)))
    (local.set $end (i32.add (local.get $ptr) (local.get $len)))
    (local.set $ptr (i32.add (local.get $ptr) (i32.const 8)))
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $index) (local.get $count)))
        (if (i32.lt_u (i32.sub (local.get $end) (local.get $ptr)) (i32.const 8))
          (then (return (i32.const -3))))
        (local.set $size (i32.load offset=4 (local.get $ptr)))
        (local.set $ptr (i32.add (local.get $ptr) (i32.const 8)))
        ;; Compared as a remainder so that a huge size cannot wrap the pointer.
        (if (i32.gt_u (local.get $size) (i32.sub (local.get $end) (local.get $ptr)))
          (then (return (i32.const -3))))
        (local.set $ptr (i32.add (local.get $ptr) (local.get $size)))
        (local.set $index (i32.add (local.get $index) (i32.const 1)))
        (br $next)))
    (if (i32.ne (local.get $ptr) (local.get $end))
      (then (return (i32.const -4))))
    (local.get $count))

  ;; Returns a pointer to the data of the first record with this tag (its four bytes read as
  ;; a little-endian i32), or 0; pack_found_size then gives its size. Trusts a pack that
  ;; pack_records accepted.
  (func (export "pack_find") (param $ptr i32) (param $len i32) (param $tag i32) (result i32)
    (local $count i32)
    (local $index i32)
    (global.set $found_size (i32.const 0))
    (if (i32.lt_s (call $pack_records (local.get $ptr) (local.get $len)) (i32.const 0))
      (then (return (i32.const 0))))
    (local.set $count (i32.load16_u offset=6 (local.get $ptr)))
    (local.set $ptr (i32.add (local.get $ptr) (i32.const 8)))
    (block $done
      (loop $next
        (br_if $done (i32.ge_u (local.get $index) (local.get $count)))
        (if (i32.eq (i32.load (local.get $ptr)) (local.get $tag))
          (then
            (global.set $found_size (i32.load offset=4 (local.get $ptr)))
            (return (i32.add (local.get $ptr) (i32.const 8)))))
        (local.set $ptr
          (i32.add (i32.add (local.get $ptr) (i32.const 8)) (i32.load offset=4 (local.get $ptr))))
        (local.set $index (i32.add (local.get $index) (i32.const 1)))
        (br $next)))
    (i32.const 0))

  (func (export "pack_found_size") (result i32)
    (global.get $found_size))

  ;; Paints a width x height RGBA frame from a tile map (u8 columns, u8 rows, then one
  ;; palette index per tile) and a 16-colour RGB palette. Tile edges are darkened so the
  ;; grid reads as tiles, and the seed picks which pixels sparkle, so a different pack
  ;; visibly paints a different frame.
  (func (export "render")
    (param $out i32) (param $width i32) (param $height i32)
    (param $tiles i32) (param $palette i32) (param $seed i32)
    (local $columns i32)
    (local $rows i32)
    (local $x i32)
    (local $y i32)
    (local $tile_x i32)
    (local $tile_y i32)
    (local $colour i32)
    (local $rgb i32)
    (local $shift i32)
    (local.set $columns (i32.load8_u (local.get $tiles)))
    (local.set $rows (i32.load8_u offset=1 (local.get $tiles)))
    (if (i32.or (i32.eqz (local.get $columns)) (i32.eqz (local.get $rows)))
      (then (return)))
    (block $rows_done
      (loop $next_row
        (br_if $rows_done (i32.ge_u (local.get $y) (local.get $height)))
        (local.set $tile_y
          (i32.div_u (i32.mul (local.get $y) (local.get $rows)) (local.get $height)))
        (local.set $x (i32.const 0))
        (block $columns_done
          (loop $next_pixel
            (br_if $columns_done (i32.ge_u (local.get $x) (local.get $width)))
            (local.set $tile_x
              (i32.div_u (i32.mul (local.get $x) (local.get $columns)) (local.get $width)))
            (local.set $colour
              (i32.and
                (i32.load8_u offset=2
                  (i32.add (local.get $tiles)
                    (i32.add (i32.mul (local.get $tile_y) (local.get $columns))
                      (local.get $tile_x))))
                (i32.const 15)))
            (local.set $rgb (i32.add (local.get $palette) (i32.mul (local.get $colour) (i32.const 3))))
            ;; A pixel on a tile's left or top edge is halved in brightness.
            (local.set $shift
              (i32.or
                (i32.or (i32.eqz (local.get $x)) (i32.eqz (local.get $y)))
                (i32.or
                  (i32.ne (local.get $tile_x)
                    (i32.div_u (i32.mul (i32.sub (local.get $x) (i32.const 1)) (local.get $columns))
                      (local.get $width)))
                  (i32.ne (local.get $tile_y)
                    (i32.div_u (i32.mul (i32.sub (local.get $y) (i32.const 1)) (local.get $rows))
                      (local.get $height))))))
            (i32.store8 (local.get $out)
              (i32.shr_u (i32.load8_u (local.get $rgb)) (local.get $shift)))
            (i32.store8 offset=1 (local.get $out)
              (i32.shr_u (i32.load8_u offset=1 (local.get $rgb)) (local.get $shift)))
            (i32.store8 offset=2 (local.get $out)
              (i32.shr_u (i32.load8_u offset=2 (local.get $rgb)) (local.get $shift)))
            (i32.store8 offset=3 (local.get $out) (i32.const 255))
            (if (i32.eqz
                  (i32.and
                    (i32.mul (i32.xor (i32.add (local.get $x) (i32.mul (local.get $y) (i32.const 7919)))
                               (local.get $seed))
                      (i32.const 0x9e3779b1))
                    (i32.const 0x3f000000)))
              (then (i32.store (local.get $out) (i32.const -1))))
            (local.set $out (i32.add (local.get $out) (i32.const 4)))
            (local.set $x (i32.add (local.get $x) (i32.const 1)))
            (br $next_pixel)))
        (local.set $y (i32.add (local.get $y) (i32.const 1)))
        (br $next_row))))
)
