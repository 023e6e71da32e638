#!/usr/bin/env python3
"""Turns the message-family table files (*.tbl) into C++ record types,
descriptor tables and codec sets.

    gen_codecs.py --out DIR FILE.tbl...     write NAME_codecs.h/.cpp per family
    gen_codecs.py --check DIR FILE.tbl...   compare with DIR, print a diff, exit 1

Table file, one statement a line, '#' starts a comment; the lines of a
record (fields and default values) are indented:

    family NAME              output NAME_codecs.h and NAME_codecs.cpp
    variant 16|32            TLV header width of the family's records (default 16)
    include FAMILY           records of another family's file, which is read too
    record TYPE [size=N] [prefix=P] [table=T] [init=NAME|none] [variant=16|32] [check=F] [nocodec]
                [zeroall]
      FIELD TLV KIND [wire=N] [fn=NAME] [print] [rev] [host] [over=ARRAY] [at=FIELD]
            [width=N] [release=F] [to=F from=F size=F]
      set FIELD VALUE        default-init: VALUE in host order over FIELD's width
      setle32 FIELD VALUE    default-init: VALUE least significant byte first
      fill FIELD BYTE        default-init: BYTE in every byte of FIELD

Fields are given in record order; offsets follow from the widths. TLV is the
field's TLV type, or '-' for bytes that belong to the record but never travel.
wire=N is the field's place in the descriptor table (the order in which the
encoder writes), default the record order. KIND is one of
    u8 u16 u32 u64           a number (network byte order on the wire)
    bytes[N]                 N bytes copied as stored
    nbytes[N]                the same, with the numeric flag (which only 2, 4, 8 use)
    u8[N] .. u64[N]          fixed array: N elements, one TLV each
    REC[N]                   a fixed array of N nested records, one TLV each
    u32[COUNT]               counted array at the record's end, COUNT the
                             u8, u16 or u32 field holding the element count,
                             or A+B: two counts of one width that add up
    REC  /  REC[COUNT]       a nested record, or a counted array of them
                             (a counted array with room=N holds N elements in
                             the record and may stand anywhere in it)
    pad[N]                   N bytes with no TLV ('-')
    custom[N] / ncustom[N]   N bytes carried by the converters to=, from=, size=
                             (ncustom: with the numeric flag); width=N gives
                             the descriptor entry another width than the field
    ptr[REC] / nptr[REC]     a native pointer to a separately allocated REC
                             (ptr alone: to no fixed type), carried by the
                             converters; sizes and offsets after it follow
                             the build's pointer width, while size= counts
                             it as the 4 bytes of the wire layout
Words: host sends a u32 in host order (no numeric flag); alias=NAME gives the
field a second name (a union of two members of its kind); over=ARRAY places
the field over the first bytes of the counted array ARRAY, which it follows;
at=FIELD gives the field FIELD's bytes (a second TLV that writes the same
scalar: no member and no bytes of its own, the later TLV of a decode wins);
release=F on a counted array of records names F(element), which releases
what an element owns when a decode keeps fewer elements than arrived.
A record nested in another takes the header width of the array that holds
it; the catalogue lists it once for every width it is used at.
extern=HEADER: the record's type is declared in HEADER, with the same field
names; only its size and offsets are checked.
check=F names F(record, array, length), run after a decode that succeeded:
a non-zero result fails the decode (the rule a record's fields keep among
themselves, as the order of two of its TLVs).
nocodec gives a record its table but no codec set (an element that only
travels inside another record). bounded: the record's get_struct_sz takes
the array's length always (no trusting walk), for requests received.
zeroall: the default-init zeroes all the bytes it is given, counted
elements included, not only the fixed part.
Message operations (the parse, build, size and alternative-name operations
of a family; their common bodies are hand-written in rix_agents_msg_ops.h):
    using NAME TYPE          NAME is a second name of the record TYPE
    cinclude HEADER          the generated header includes HEADER (records
                             whose codec sets are written by hand)
    parse NAME REC [OPCODE...] [prefix=P] [free=F] [trace]
                             NAME(msg, out size, out record): the message's
                             opcode among OPCODEs (none: any), sized within
                             the payload, decoded; a failed decode releases
                             the record with F (default kr_heap_free)
    build NAME REC [prefix=P] [trace|trace=call]
                             NAME(record, out array, out length)
    size NAME REC [prefix=P] [ret] [via=F] [count]
                             NAME(record, out size) giving P_get_tlv_sz and
                             0; ret: NAME(record) returning the size; via=F:
                             F with the same arguments (count: and an entry
                             count)
    alias NAME REC KIND [prefix=P]
                             prints "inside NAME" and calls P_KIND (KIND one
                             of to_tlv, to_struct, get_tlv_sz)
REC is a record of the tables read, or (with prefix=) one written by hand.
trace prints "Inside NAME"; trace=call prints "NAME()" before and
"NAME() return %d" after.

Defaults: prefix = TYPE without _t, table = prefix_tbl, init =
prefix_default_init (zeroing the fixed part, then the set/fill lines); a
counted array's count operation is prefix_get_num_entries unless fn= names it,
and print makes it write "num_entries: %d" to the standard output.
"""

import argparse
import difflib
import os
import re
import sys

SCALARS = {"u8": 1, "u16": 2, "u32": 4, "u64": 8}
CTYPES = {"u8": "uint8_t", "u16": "uint16_t", "u32": "uint32_t", "u64": "uint64_t"}


class TableError(Exception):
    pass


class Field:
    def __init__(self, name, tlv, kind, attrs, where):
        self.name, self.tlv, self.kind, self.attrs, self.where = name, tlv, kind, attrs, where
        self.offset = 0
        self.width = 0          # one element
        self.total = 0          # bytes in the record
        self.flags = 0
        self.array_bytes = None
        self.count_field = None
        self.count_fn = None
        self.sub = None         # nested record name
        self.ctype = "uint8_t"
        self.dims = ""          # C array suffix
        self.wire = None
        self.room = None        # elements a counted array holds in the record


class Record:
    def __init__(self, family, name, attrs, where):
        self.family, self.name, self.where = family, name, where
        base = name[:-2] if name.endswith("_t") else name
        self.prefix = attrs.get("prefix", base)
        self.table = attrs.get("table", self.prefix + "_tbl")
        self.init = attrs.get("init", self.prefix + "_default_init")
        if self.init == "none":
            self.init = None
        self.variant = int(attrs.get("variant", family.variant))
        self.declared_size = int(attrs["size"]) if "size" in attrs else None
        self.extern = attrs.get("extern")
        self.check = attrs.get("check")
        self.fields = []
        self.inits = []         # (op, field, value)
        self.size = 0


class Family:
    def __init__(self, name, path):
        self.name, self.path = name, path
        self.variant = 16
        self.includes = []
        self.records = []
        self.cincludes = []
        self.msgops = []        # (kind, name, record, words, attrs, where)
        self.usings = []        # (name, record, where)


def fail(where, msg):
    raise TableError("%s: %s" % (where, msg))


def parse_attrs(tokens, where):
    attrs, words = {}, []
    for t in tokens:
        if "=" in t:
            k, v = t.split("=", 1)
            attrs[k] = v
        else:
            words.append(t)
    return attrs, words


def parse_file(path):
    fam = None
    rec = None
    with open(path) as f:
        for n, line in enumerate(f, 1):
            where = "%s:%d" % (os.path.basename(path), n)
            indented = line[:1] in (" ", "\t")
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            tok = line.split()
            if not indented:
                if tok[0] == "family":
                    if fam is not None:
                        fail(where, "one family per file")
                    fam = Family(tok[1], path)
                    continue
                if fam is None:
                    fail(where, "the file must start with 'family'")
                if tok[0] == "variant":
                    fam.variant = int(tok[1])
                elif tok[0] == "include":
                    fam.includes.append(tok[1])
                elif tok[0] == "cinclude":
                    fam.cincludes.append(tok[1])
                elif tok[0] == "using":
                    if len(tok) != 3:
                        fail(where, "'using NAME TYPE'")
                    fam.usings.append((tok[1], tok[2], where))
                    rec = None
                elif tok[0] in ("parse", "build", "size", "alias"):
                    if len(tok) < 3:
                        fail(where, "'%s NAME RECORD ...'" % tok[0])
                    attrs, words = parse_attrs(tok[3:], where)
                    fam.msgops.append((tok[0], tok[1], tok[2], words, attrs, where))
                    rec = None
                elif tok[0] == "record":
                    attrs, words = parse_attrs(tok[2:], where)
                    if [x for x in words if x not in ("nocodec", "bounded", "zeroall")]:
                        fail(where, "unknown record words %s" % words)
                    rec = Record(fam, tok[1], attrs, where)
                    rec.codec = "nocodec" not in words
                    rec.bounded = "bounded" in words
                    rec.zeroall = "zeroall" in words
                    fam.records.append(rec)
                else:
                    fail(where, "unknown statement '%s'" % tok[0])
                continue
            if rec is None:
                fail(where, "an indented line outside a record")
            if tok[0] in ("set", "setle32", "fill"):
                if len(tok) != 3:
                    fail(where, "'%s FIELD VALUE'" % tok[0])
                rec.inits.append((tok[0], tok[1], int(tok[2], 0), where))
            else:
                if len(tok) < 3:
                    fail(where, "a field needs a name, a TLV type and a kind")
                attrs, words = parse_attrs(tok[3:], where)
                for w in words:
                    if w not in ("print", "rev", "host"):
                        fail(where, "unknown field word '%s'" % w)
                    attrs[w] = True
                tlv = None if tok[1] == "-" else int(tok[1], 0)
                rec.fields.append(Field(tok[0], tlv, tok[2], attrs, where))
    if fam is None:
        raise TableError("%s: empty table file" % path)
    return fam


KIND_RE = re.compile(r"^(n?custom|n?ptr|nbytes|bytes|pad|u8|u16|u32|u64|[A-Za-z_][A-Za-z0-9_]*)(?:\[([A-Za-z0-9_]+(?:\+[A-Za-z0-9_]+)?)\])?$")


class Ex:
    """A size or offset: 'a' bytes plus 'b' native pointers."""

    def __init__(self, a=0, b=0):
        self.a, self.b = a, b

    def __add__(self, o):
        return Ex(self.a + o.a, self.b + o.b)

    def times(self, n):
        return Ex(self.a * n, self.b * n)

    def wire(self):
        # The layout the messages were written for, with 4-byte pointers.
        return self.a + 4 * self.b

    def c(self):
        if self.b == 0:
            return "%d" % self.a
        p = "sizeof(void *)" if self.b == 1 else "%d * sizeof(void *)" % self.b
        return "(%d + %s)" % (self.a, p) if self.a else "(%s)" % p

    def cu(self):
        return self.c() + "u" if self.b == 0 else "static_cast<uint32_t>%s" % self.c()


def roomed(f):
    if "room" not in f.attrs:
        return
    f.room = int(f.attrs["room"])
    if f.room <= 0:
        fail(f.where, "room= needs a positive element count")
    f.total = f.width.times(f.room)
    f.array_bytes = f.total
    f.dims = "[%d]" % f.room


def resolve(families):
    records = {}
    for fam in families.values():
        for r in fam.records:
            if r.name in records:
                fail(r.where, "record %s declared twice" % r.name)
            records[r.name] = r
    done = {}

    def layout(r, stack=()):
        if r.name in done:
            return
        if r.name in stack:
            fail(r.where, "record %s contains itself" % r.name)
        off = Ex()
        names = set()
        counted = None
        for f in r.fields:
            if f.name in names:
                fail(f.where, "field %s twice" % f.name)
            names.add(f.name)
            m = KIND_RE.match(f.kind)
            if not m:
                fail(f.where, "bad kind '%s'" % f.kind)
            base, dim = m.group(1), m.group(2)
            f.base = base
            f.entry_width = None
            f.ptr_to = None
            at = f.attrs.get("at")
            if at is not None:
                tg = [g for g in r.fields[:r.fields.index(f)] if g.name == at]
                if not tg or f.kind != tg[0].kind or tg[0].kind not in SCALARS or tg[0].attrs.get("at"):
                    fail(f.where, "at=%s needs an earlier number field of the same kind" % at)
                if f.tlv is None:
                    fail(f.where, "a field at another's bytes needs a TLV type")
                f.base = base
                f.entry_width = None
                f.ptr_to = None
                f.offset = tg[0].offset
                f.width = tg[0].width
                f.total = Ex()
                f.ctype = tg[0].ctype
                f.flags = tg[0].flags
                continue
            over = f.attrs.get("over")
            if over is not None:
                if counted is None or counted.name != over:
                    fail(f.where, "over=%s must follow the counted array %s" % (over, over))
            elif counted is not None:
                fail(f.where, "a counted array must be the record's last field (or have fields over it, "
                     "or room=)")
            f.offset = off
            if base in ("bytes", "nbytes", "pad", "custom", "ncustom"):
                if dim is None or not dim.isdigit():
                    fail(f.where, "%s needs a byte count" % base)
                f.width = f.total = Ex(int(dim))
                f.dims = "[%d]" % int(dim)
                if base == "pad" and f.tlv is not None:
                    fail(f.where, "pad bytes carry no TLV")
                if base == "nbytes":
                    f.flags = 1
                if base in ("custom", "ncustom"):
                    for k in ("to", "from", "size"):
                        if k not in f.attrs:
                            fail(f.where, "custom field needs to=, from= and size=")
                    f.flags = 9 if base == "ncustom" else 8
                    if "width" in f.attrs:
                        ew = int(f.attrs["width"])
                        if ew <= 0 or ew > int(dim):
                            fail(f.where, "width=%d must lie between 1 and the field's %s bytes" % (ew, dim))
                        f.entry_width = Ex(ew)
            elif base in ("ptr", "nptr"):
                for k in ("to", "from", "size"):
                    if k not in f.attrs:
                        fail(f.where, "a pointer field needs to=, from= and size=")
                if dim is not None:
                    if dim not in records:
                        fail(f.where, "pointer to unknown record %s" % dim)
                    f.ptr_to = dim
                    f.ctype = dim + " *"
                else:
                    f.ctype = "void *"
                f.width = f.total = Ex(0, 1)
                f.flags = 9 if base == "nptr" else 8
            elif base in SCALARS:
                f.width = Ex(SCALARS[base])
                f.ctype = CTYPES[base]
                if dim is None:
                    f.total = f.width
                    f.flags = 0 if f.attrs.get("host") else 1
                elif dim.isdigit():
                    f.total = f.width.times(int(dim))
                    f.dims = "[%s]" % dim
                    f.flags = 3
                    f.array_bytes = f.total
                else:
                    f.count_field = dim
                    f.flags = 5
                    f.dims = "[]"
                    roomed(f)
                if f.attrs.get("host") and (base != "u32" or dim is not None):
                    fail(f.where, "host applies to a single u32")
            else:
                if base not in records:
                    fail(f.where, "unknown record %s" % base)
                sub = records[base]
                layout(sub, stack + (r.name,))
                f.sub = sub.name
                f.ctype = sub.name
                f.width = sub.size
                if any(g.count_field and g.room is None for g in sub.fields):
                    fail(f.where, "%s ends in a counted array and cannot be nested" % sub.name)
                if dim is None:
                    f.total = sub.size
                elif dim.isdigit():
                    f.total = sub.size.times(int(dim))
                    f.dims = "[%s]" % dim
                    f.flags = 2
                    f.array_bytes = f.total
                else:
                    f.count_field = dim
                    f.flags = 5
                    f.dims = "[]"
                    roomed(f)
            if f.attrs.get("host") is not None and base not in SCALARS:
                fail(f.where, "host applies to a single u32")
            if "release" in f.attrs and not (f.count_field and f.sub):
                fail(f.where, "release= belongs to a counted array of records")
            if "room" in f.attrs and f.room is None:
                fail(f.where, "room= belongs to a counted array")
            if f.count_field:
                if f.room is None:
                    f.total = Ex()
                f.count_parts = []
                for cname in f.count_field.split("+"):
                    cf = [g for g in r.fields if g.name == cname]
                    if not cf or cf[0].kind not in ("u8", "u16", "u32") or cf[0] is f:
                        fail(f.where, "count field %s must be a u8, u16 or u32 field before it" % cname)
                    f.count_parts.append(cf[0])
                if len({g.kind for g in f.count_parts}) != 1:
                    fail(f.where, "the counts added up for %s must have one width" % f.name)
                f.count_fn = f.attrs.get("fn", r.prefix + "_get_num_entries")
                if f.room is None:
                    counted = f
            if f.tlv is None and base not in ("pad",) and (f.flags & 8 or f.count_field):
                fail(f.where, "an array or custom field needs a TLV type")
            off = off + f.total
        r.size = off
        if counted is not None and counted is not r.fields[-1]:
            # The record's declared size covers the fields over the array.
            pass
        if r.declared_size is not None and r.declared_size != r.size.wire():
            fail(r.where, "%s: fields add up to %d bytes, declared %d" % (r.name, r.size.wire(), r.declared_size))
        carried = [f for f in r.fields if f.tlv is not None]
        types = [f.tlv for f in carried]
        if len(set(types)) != len(types):
            fail(r.where, "%s: a TLV type appears twice" % r.name)
        for f in r.fields:
            a = f.attrs.get("alias")
            if a is not None:
                if a in names or f.attrs.get("at") or f.attrs.get("over") or f.base == "pad":
                    fail(f.where, "alias=%s must be a new name of a field with bytes of its own" % a)
                names.add(a)
        given = [f.attrs.get("wire") for f in carried]
        if any(g is not None for g in given):
            if any(g is None for g in given):
                fail(r.where, "%s: give wire= on every carried field or on none" % r.name)
            for f in carried:
                f.wire = int(f.attrs["wire"])
            if sorted(f.wire for f in carried) != list(range(len(carried))):
                fail(r.where, "%s: wire positions must be 0..%d once each" % (r.name, len(carried) - 1))
        else:
            for i, f in enumerate(carried):
                f.wire = i
        for op, name, value, where in r.inits:
            tf = [f for f in r.fields if f.name == name]
            if not tf:
                fail(where, "default-init of unknown field %s" % name)
            tf = tf[0]
            if op == "set" and (tf.kind not in SCALARS):
                fail(where, "set needs a number field")
            if op == "setle32" and tf.total.wire() < 4:
                fail(where, "setle32 needs at least 4 bytes")
            if tf.total.b != 0 or tf.offset.b != 0:
                fail(where, "default values after a pointer field are not supported")
        if r.init is None and r.inits:
            fail(r.where, "%s: default values without a default-init" % r.name)
        done[r.name] = True

    for fam in families.values():
        for r in fam.records:
            layout(r)

    # Header widths: a record's own codec set, plus every width of an array
    # that holds it as a field or element.
    for r in records.values():
        r.widths = {r.variant}
    changed = True
    while changed:
        changed = False
        for r in records.values():
            for f in r.fields:
                if f.sub and not r.widths <= records[f.sub].widths:
                    records[f.sub].widths |= r.widths
                    changed = True
    for r in records.values():
        if 16 in r.widths and any(f.tlv is not None and f.tlv > 0xFFFF for f in r.fields):
            fail(r.where, "%s: TLV type above 65535 in a record used with 16-bit headers" % r.name)
    return records


def c_literal_int(v, width):
    if width == 8:
        return "UINT64_C(%d)" % v
    return "%du" % v if v >= 0 else str(v)


def gen_header(fam, families):
    out = []
    w = out.append
    w("// Generated by gen_codecs.py from tables/%s.tbl: do not edit." % fam.name)
    w("// Record types, descriptor tables and codec sets of the %s family." % fam.name)
    w("#pragma once")
    w("")
    w("#include <cstddef>")
    w("#include <cstdint>")
    w("")
    w('#include "kr_codec_set.h"')
    for inc in fam.includes:
        w('#include "%s_codecs.h"' % inc)
    for h in sorted({r.extern for r in fam.records if r.extern}):
        w('#include "%s"' % h)
    for h in fam.cincludes:
        w('#include "%s"' % h)
    if fam.msgops:
        w('#include "rix_agents_msg_ops.h"')
    w("")
    targets = sorted({f.ptr_to for r in fam.records for f in r.fields if f.ptr_to})
    for t in targets:
        w("struct %s;" % t)
    if targets:
        w("")
    for r in fam.records:
        native = "" if r.size.b == 0 else " (%s in memory)" % r.size.c()
        w("// %s: %d bytes%s, %d-bit TLV headers." % (r.name, r.size.wire(), native, r.variant))
        if r.extern:
            w("// Declared in %s; the codecs rely on its layout." % r.extern)
            w("static_assert(sizeof(%s) == %s);" % (r.name, r.size.c()))
            for f in r.fields:
                if f.base != "pad" and not f.attrs.get("at"):
                    w("static_assert(offsetof(%s, %s) == %s);" % (r.name, f.name, f.offset.c()))
            w("")
            continue
        w("struct __attribute__((packed)) %s {" % r.name)
        overs = [f for f in r.fields if f.attrs.get("over")]

        def member(f, indent):
            note = "TLV %d" % f.tlv if f.tlv is not None else "not carried"
            if f.attrs.get("rev"):
                note += ", stored byte-reversed"
            if f.attrs.get("host"):
                note += ", sent in host order"
            if f.count_field:
                note += ", %s elements" % f.count_field
            if f.attrs.get("over"):
                note += ", over the first bytes of %s" % f.attrs["over"]
            sep = "" if f.ctype.endswith("*") else " "
            dims = "[0]" if f.count_field and overs and f.room is None else f.dims
            a = f.attrs.get("alias")
            if a is None:
                w("%s%s%s%s%s;   // %s" % (indent, f.ctype, sep, f.name, dims, note))
                return
            w("%sunion __attribute__((packed)) {" % indent)
            w("%s    %s%s%s%s;   // %s" % (indent, f.ctype, sep, f.name, dims, note))
            w("%s    %s%s%s%s;" % (indent, f.ctype, sep, a, dims))
            w("%s};" % indent)

        for f in r.fields:
            if f.attrs.get("over"):
                continue
            if f.attrs.get("at"):
                w("    // TLV %d: %s's bytes again" % (f.tlv, f.attrs["at"]))
                continue
            if f.count_field and overs:
                w("    union __attribute__((packed)) {")
                member(f, "        ")
                w("        struct __attribute__((packed)) {")
                for o in overs:
                    member(o, "            ")
                w("        };")
                w("    };")
            else:
                member(f, "    ")
        w("};")
        w("static_assert(sizeof(%s) == %s);" % (r.name, r.size.c()))
        for f in r.fields:
            if not f.attrs.get("at"):
                w("static_assert(offsetof(%s, %s) == %s);" % (r.name, f.name, f.offset.c()))
        for name, target, _ in fam.usings:
            if target == r.name:
                w("using %s = %s;" % (name, r.name))
        w("")
    w("// ---- Descriptor tables ----")
    w("")
    for r in fam.records:
        w("extern tlvu_table_t %s[];" % r.table)
    w("")
    w("// ---- Codec sets ----")
    for r in fam.records:
        if not r.codec:
            for f in r.fields:
                if f.count_fn:
                    w("uint32_t %s(const void *record);" % f.count_fn)
            continue
        itr = "tlvu_field_itr_t" if r.variant == 16 else "tlvu32_field_itr_t"
        tt = "uint16_t" if r.variant == 16 else "uint32_t"
        arr = "tlv_array_t" if r.variant == 16 else "tlv32_array_t"
        p = r.prefix
        w("")
        w("uint32_t %s_get_tlv_sz(const %s *record);" % (p, r.name))
        w("uint32_t %s_to_tlv(const %s *record, uint8_t **p_tlv_array, uint32_t *allocated_length,"
          % (p, r.name))
        w("        uint32_t headroom, uint32_t *used_length, uint32_t flags);")
        w("uint32_t %s_to_struct(%s **p_record, const %s *tlv_array, int32_t tlv_len, uint32_t flags);"
          % (p, r.name, arr))
        w("int32_t %s_get_struct_sz(const %s *tlv_array, int32_t tlv_len%s);"
          % (p, arr, "" if r.bounded else " = 0"))
        w("uint32_t %s_get_field(void *field, const %s *tlv_array, int32_t tlv_len, %s tlv_type,"
          % (p, arr, tt))
        w("        uint32_t flags);")
        w("uint32_t %s_field_itr_init(%s *itr, const %s *tlv_array, int32_t tlv_len, uint32_t flags,"
          % (p, itr, arr))
        w("        %s tlv_type);" % tt)
        w("uint32_t %s_field_get_next(void *element, %s *itr);" % (p, itr))
        if r.init:
            w("uint32_t %s(void *record, uint32_t size);" % r.init)
        for f in r.fields:
            if f.count_fn:
                w("uint32_t %s(const void *record);" % f.count_fn)
    if fam.msgops:
        w("")
        w("// ---- Message operations ----")
        w("")
        for line in msgop_decls(fam):
            w(line)
    if fam.records:
        w("")
        w("// Every record of the family, once for each header width it is used at,")
        w("// for checks that walk all of them.")
        w("extern const kr_codec_desc_t %s_codec_catalogue[];" % fam.name)
        w("extern const uint32_t %s_codec_catalogue_len;" % fam.name)
    return "\n".join(out) + "\n"


def msgop_prefix(op, records):
    kind, name, rec, words, attrs, where = op
    if "prefix" in attrs:
        return attrs["prefix"]
    if rec not in records:
        fail(where, "record %s is in no table read: give prefix=" % rec)
    if not records[rec].codec:
        fail(where, "record %s has no codec set" % rec)
    return records[rec].prefix


def check_msgops(fam, records):
    names = set()
    for op in fam.msgops:
        kind, name, rec, words, attrs, where = op
        if name in names:
            fail(where, "operation %s twice" % name)
        names.add(name)
        msgop_prefix(op, records)
        allowed = {"parse": ({"trace"}, {"prefix", "free"}),
                   "build": ({"trace"}, {"prefix", "trace"}),
                   "size": ({"ret", "count"}, {"prefix", "via"}),
                   "alias": ({"to_tlv", "to_struct", "get_tlv_sz"}, {"prefix"})}[kind]
        for k in attrs:
            if k not in allowed[1]:
                fail(where, "unknown %s attribute %s" % (kind, k))
        for wd in words:
            if kind == "parse" and re.match(r"^(0x[0-9A-Fa-f]+|[0-9]+)$", wd):
                continue
            if wd not in allowed[0]:
                fail(where, "unknown %s word %s" % (kind, wd))
        if kind == "build" and attrs.get("trace", "call") != "call":
            fail(where, "trace= takes only 'call'")
        if kind == "alias" and len(words) != 1:
            fail(where, "alias NAME RECORD KIND")
        if kind == "size" and "count" in words and "via" not in attrs:
            fail(where, "count needs via=")


def msgop_signature(op):
    kind, name, rec, words, attrs, where = op
    if kind == "parse":
        return "uint32_t %s(mts_msg_t *msg, uint32_t *p_size, %s **p_record)" % (name, rec)
    if kind == "build":
        return "uint32_t %s(const %s *record, uint8_t **p_tlv_array, uint32_t *p_length)" % (name, rec)
    if kind == "size":
        if "ret" in words:
            return "uint32_t %s(const %s *record)" % (name, rec)
        if "count" in words:
            return "uint32_t %s(const %s *record, uint32_t *size, uint32_t n)" % (name, rec)
        return "uint32_t %s(const %s *record, uint32_t *size)" % (name, rec)
    k = words[0]
    if k == "to_tlv":
        return ("uint32_t %s(const %s *record, uint8_t **p_tlv_array, uint32_t *allocated_length,\n"
                "        uint32_t headroom, uint32_t *used_length, uint32_t flags)" % (name, rec))
    if k == "to_struct":
        return "uint32_t %s(%s **p_record, const uint8_t *tlv_array, int32_t tlv_len, uint32_t flags)" % (name, rec)
    return "uint32_t %s(const %s *record)" % (name, rec)


def msgop_decls(fam):
    out = [msgop_signature(op) + ";" for op in fam.msgops]
    if any(op[0] == "parse" for op in fam.msgops):
        out += ["", "// Every parse operation, for checks that walk all of them.",
                "extern const rix_agents_parse_desc_t %s_parse_catalogue[];" % fam.name,
                "extern const uint32_t %s_parse_catalogue_len;" % fam.name]
    return out


def parse_opcodes(op):
    return [int(x, 0) for x in op[3] if x != "trace"]


def msgop_bodies(fam, records):
    out = []
    w = out.append
    parses = [op for op in fam.msgops if op[0] == "parse"]
    if parses:
        w("")
    for op in parses:
        opcodes = parse_opcodes(op)
        if opcodes:
            w("static const uint32_t %s_opcodes[] = {%s};" % (op[1], ", ".join("0x%Xu" % o for o in opcodes)))
    for op in fam.msgops:
        kind, name, rec, words, attrs, where = op
        p = msgop_prefix(op, records)
        w("")
        w(msgop_signature(op))
        w("{")
        if kind == "parse":
            opcodes = parse_opcodes(op)
            release = attrs.get("free")
            w("    static const rix_agents_parse_ops_t ops = {")
            w('        "%s", %s, %d, %s,' % (name, "%s_opcodes" % name if opcodes else "nullptr", len(opcodes),
                                            "true" if "trace" in words else "false"))
            w("        [](const uint8_t *a, int32_t l) { return %s_get_struct_sz(a, l); }," % p)
            w("        [](void **r, const uint8_t *a, int32_t l) {")
            w("            %s *rec = nullptr;" % rec)
            w("            uint32_t rc = %s_to_struct(&rec, a, l, 0);" % p)
            w("            *r = rec;")
            w("            return rc;")
            w("        },")
            if release:
                w("        [](void *r) { %s(static_cast<%s *>(r)); }," % (release, rec))
            else:
                w("        rix_agents_free_msg_data,")
            w("    };")
            w("    void *rec = nullptr;")
            w("    uint32_t size = 0;")
            w("    uint32_t rc = 0;")
            w("    if (rix_agents_parse_msg(&ops, msg, &size, &rec, &rc) != 0) {")
            w("        *p_size = size;")
            w("        *p_record = static_cast<%s *>(rec);" % rec)
            w("    }")
            w("    return rc;")
        elif kind == "build":
            tr = attrs.get("trace")
            if tr == "call":
                w('    std::printf("%s()\\n");' % name)
            elif "trace" in words:
                w('    std::printf("Inside %%s\\n", "%s");' % name)
            w("    uint32_t rc = rix_agents_build_msg(")
            w("        [](const void *r, uint8_t **a, uint32_t *al, uint32_t *u) {")
            w("            return %s_to_tlv(static_cast<const %s *>(r), a, al, 0, u, 0);" % (p, rec))
            w("        },")
            w("        record, p_tlv_array, p_length);")
            if tr == "call":
                w('    std::printf("%s() return %%d\\n", static_cast<int>(rc));' % name)
            w("    return rc;")
        elif kind == "size":
            if "via" in attrs:
                w("    return %s(record, size%s);" % (attrs["via"], ", n" if "count" in words else ""))
            elif "ret" in words:
                w("    return %s_get_tlv_sz(record);" % p)
            else:
                w("    if (size != nullptr) *size = %s_get_tlv_sz(record);" % p)
                w("    return 0;")
        else:
            k = words[0]
            w('    std::printf("inside %%s\\n", "%s");' % name)
            if k == "to_tlv":
                w("    return %s_to_tlv(record, p_tlv_array, allocated_length, headroom, used_length, flags);" % p)
            elif k == "to_struct":
                w("    return %s_to_struct(p_record, tlv_array, tlv_len, flags);" % p)
            else:
                w("    return %s_get_tlv_sz(record);" % p)
        w("}")
    if parses:
        w("")
        w("const rix_agents_parse_desc_t %s_parse_catalogue[] = {" % fam.name)
        for op in parses:
            kind, name, rec, words, attrs, where = op
            n = len(parse_opcodes(op))
            w('    {"%s", %s, %d,' % (name, "%s_opcodes" % name if n else "nullptr", n))
            w("     [](mts_msg_t *m, uint32_t *s, void **r) {")
            w("         %s *p = static_cast<%s *>(*r);" % (rec, rec))
            w("         uint32_t rc = %s(m, s, &p);" % name)
            w("         *r = p;")
            w("         return rc;")
            w("     },")
            if "free" in attrs:
                w("     [](void *r) { %s(static_cast<%s *>(r)); }}," % (attrs["free"], rec))
            else:
                w("     rix_agents_free_msg_data},")
        w("};")
        w("const uint32_t %s_parse_catalogue_len = %d;" % (fam.name, len(parses)))
    return out


def custom_decls(fam):
    seen = []
    for r in fam.records:
        for f in r.fields:
            if f.flags & 8:
                for k, sig in (("to", "uint32_t %s(const void *, uint32_t, void **, uint32_t *, uint32_t *);"),
                               ("from", "uint32_t %s(void *, const void *, uint32_t, uint32_t);"),
                               ("size", "uint32_t %s(const void *);")):
                    d = sig % f.attrs[k]
                    if d not in seen:
                        seen.append(d)
            if "release" in f.attrs:
                d = "void %s(void *element);" % f.attrs["release"]
                if d not in seen:
                    seen.append(d)
    return seen


def gen_source(fam, records):
    out = []
    w = out.append
    w("// Generated by gen_codecs.py from tables/%s.tbl: do not edit." % fam.name)
    w('#include "%s_codecs.h"' % fam.name)
    w("")
    w("#include <cstdio>")
    w("#include <cstring>")
    w("")
    w('#include "kr_bytes.h"')
    decls = custom_decls(fam)
    if decls:
        w("")
        w("// Hand-written converters of the custom fields and releasers of elements.")
        for d in decls:
            w(d)
    w("")
    w("// ---- Count operations and default values ----")
    for r in fam.records:
        for f in r.fields:
            if f.count_fn:
                w("")
                w("uint32_t %s(const void *record)" % f.count_fn)
                w("{")
                w("    if (record == nullptr) return 0;")
                if len(f.count_parts) == 1 and f.count_parts[0].kind == "u32":
                    w("    uint32_t n;")
                    w("    std::memcpy(&n, static_cast<const uint8_t *>(record) + %s, sizeof n);"
                      % f.count_parts[0].offset.c())
                else:
                    w("    uint32_t n = 0;")
                    for cf in f.count_parts:
                        w("    {")
                        w("        %s v;" % CTYPES[cf.kind])
                        w("        std::memcpy(&v, static_cast<const uint8_t *>(record) + %s, sizeof v);"
                          % cf.offset.c())
                        w("        n += v;")
                        w("    }")
                if f.attrs.get("print"):
                    w('    std::printf("num_entries: %d", static_cast<int>(n));')
                w("    return n;")
                w("}")
        if r.init:
            w("")
            w("uint32_t %s(void *record, uint32_t size)" % r.init)
            w("{")
            w("    if (record == nullptr) return 0;")
            w("    uint8_t *p = static_cast<uint8_t *>(record);")
            if r.zeroall:
                w("    std::memset(p, 0, size);")
            else:
                w("    std::memset(p, 0, size < %s ? size : %s);" % (r.size.cu(), r.size.cu()))
            if r.inits:
                w("    if (size < %s) return 0;" % r.size.cu())
            for op, name, value, _ in r.inits:
                f = [g for g in r.fields if g.name == name][0]
                if op == "fill":
                    w("    std::memset(p + %d, %d, %d);" % (f.offset.a, value, f.total.a))
                elif op == "setle32":
                    w("    kr_put_le32(p + %d, %du);" % (f.offset.a, value))
                else:
                    w("    {")
                    w("        %s v = %s;" % (CTYPES[{1: "u8", 2: "u16", 4: "u32", 8: "u64"}[f.width.a]],
                                             c_literal_int(value, f.width.a)))
                    w("        std::memcpy(p + %d, &v, sizeof v);" % f.offset.a)
                    w("    }")
            w("    return 0;")
            w("}")
    w("")
    w("// ---- Descriptor tables, entries in wire order ----")
    # Tables of nested records come first so that every sub-table is declared.
    for r in fam.records:
        w("")
        init = r.init if r.init else "nullptr"
        w("tlvu_table_t %s[] = {" % r.table)
        w('    tlvu_table_head(%s, "%s", %s),' % (r.size.c(), r.name, init))
        for f in sorted((f for f in r.fields if f.tlv is not None), key=lambda f: f.wire):
            sub = records[f.sub].table if f.sub else "nullptr"
            cnt = f.count_fn if f.count_fn else "nullptr"
            if f.flags & 8:
                ew = f.entry_width if f.entry_width is not None else f.width
                w("    tlvu_table_user_field(%d, %s, %s, 0x%x, %s, %s, %s),   // %s"
                  % (f.tlv, ew.c(), f.offset.c(), f.flags & ~8, f.attrs["to"], f.attrs["from"],
                     f.attrs["size"], f.name))
            elif f.count_fn or f.sub or f.array_bytes is not None:
                ab = f.array_bytes.c() if f.array_bytes is not None else "0"
                w("    tlvu_table_field(%d, %s, %s, 0x%x, %s, %s, %s),   // %s"
                  % (f.tlv, f.width.c(), f.offset.c(), f.flags, ab, cnt, sub, f.name))
            else:
                w("    tlvu_table_field(%d, %s, %s, 0x%x),   // %s"
                  % (f.tlv, f.width.c(), f.offset.c(), f.flags, f.name))
        w("    tlvu_table_end(),")
        w("};")
    w("")
    w("// ---- Codec sets ----")
    for r in fam.records:
        if not r.codec:
            continue
        p, t, v = r.prefix, r.table, r.variant
        itr = "tlvu_field_itr_t" if v == 16 else "tlvu32_field_itr_t"
        tt = "uint16_t" if v == 16 else "uint32_t"
        arr = "tlv_array_t" if v == 16 else "tlv32_array_t"
        e = "tlvu" if v == 16 else "tlvu32"
        w("")
        w("uint32_t %s_get_tlv_sz(const %s *record)" % (p, r.name))
        w("{")
        w("    return %s_table_size(%s, record);" % (e, t))
        w("}")
        w("")
        w("uint32_t %s_to_tlv(const %s *record, uint8_t **p_tlv_array, uint32_t *allocated_length,"
          % (p, r.name))
        w("        uint32_t headroom, uint32_t *used_length, uint32_t flags)")
        w("{")
        w('    return kr_codec_to_tlv("%s_to_tlv", %d, %s, record, p_tlv_array, allocated_length, headroom,'
          % (p, v, t))
        w("                           used_length, flags);")
        w("}")
        w("")
        counted = [f for f in r.fields if f.count_field]
        cref = "nullptr"
        # A record of several counted arrays is refused when one falls short,
        # without lowering a count (the lowering knows one count field).
        if len(counted) > 1 and not r.check:
            counted = []
        if len(counted) > 1:
            fail(r.where, "%s: check= with several counted arrays is not supported" % r.name)
        if counted or r.check:
            offset, release, extra = "0", "nullptr", ""
            if counted:
                f = counted[0]
                cf = f.count_parts[0]
                offset, release = cf.offset.c(), f.attrs.get("release", "nullptr")
                if cf.kind != "u32" or len(f.count_parts) > 1 or r.check:
                    extra = ", %d, %s" % (SCALARS[cf.kind],
                                          f.count_parts[1].offset.c() if len(f.count_parts) > 1 else "-1")
            elif r.check:
                extra = ", 4, -1"
            if r.check:
                extra += ", %s" % r.check
            w("")
            if r.check:
                w("uint32_t %s(const void *record, const uint8_t *tlv_array, int32_t tlv_len);" % r.check)
            w("static const kr_codec_counted_t %s_counted = {%s, %s%s};" % (p, offset, release, extra))
            cref = "&%s_counted" % p
        w("uint32_t %s_to_struct(%s **p_record, const %s *tlv_array, int32_t tlv_len, uint32_t flags)"
          % (p, r.name, arr))
        w("{")
        w("    void *obj = *p_record;")
        w('    uint32_t rc = kr_codec_to_struct("%s_to_struct", %d, %s, &obj, tlv_array, tlv_len, flags,'
          % (p, v, t))
        w("                                     %s);" % cref)
        w("    *p_record = static_cast<%s *>(obj);" % r.name)
        w("    return rc;")
        w("}")
        w("")
        w("int32_t %s_get_struct_sz(const %s *tlv_array, int32_t tlv_len)" % (p, arr))
        w("{")
        if r.bounded:
            w("    // Received requests only: sized within their length, never by trust.")
            w("    if (tlv_len <= 0) {")
            w('        std::printf("%%s: ERR 0x%%x\\n", "%s_get_struct_sz", TLVU_E_TRUNCATED);' % p)
            w("        return -1;")
            w("    }")
        w('    return kr_codec_get_struct_sz("%s_get_struct_sz", %d, %s, tlv_array, tlv_len);' % (p, v, t))
        w("}")
        w("")
        w("uint32_t %s_get_field(void *field, const %s *tlv_array, int32_t tlv_len, %s tlv_type,"
          % (p, arr, tt))
        w("        uint32_t flags)")
        w("{")
        w("    return %s_get_field(field, tlv_array, tlv_len, tlv_type, flags, %s);" % (e, t))
        w("}")
        w("")
        w("uint32_t %s_field_itr_init(%s *itr, const %s *tlv_array, int32_t tlv_len, uint32_t flags,"
          % (p, itr, arr))
        w("        %s tlv_type)" % tt)
        w("{")
        w("    return %s_field_itr_init(itr, tlv_array, tlv_len, %s, flags, tlv_type);" % (e, t))
        w("}")
        w("")
        w("uint32_t %s_field_get_next(void *element, %s *itr)" % (p, itr))
        w("{")
        w("    return %s_field_itr_get_next(element, itr);" % e)
        w("}")
    if fam.msgops:
        w("")
        w("// ---- Message operations ----")
        out.extend(msgop_bodies(fam, records))
    if not fam.records:
        return "\n".join(out) + "\n"
    w("")
    w("const kr_codec_desc_t %s_codec_catalogue[] = {" % fam.name)
    n = 0
    for r in fam.records:
        for width in sorted(r.widths):
            w('    {"%s", "%s", %s, %s, %d,' % (r.name, r.prefix, r.table, r.size.c(), width))
            if width == r.variant and r.codec:
                p, t = r.prefix, r.name
                w("     [](const void *r) { return %s_get_tlv_sz(static_cast<const %s *>(r)); }," % (p, t))
                w("     [](const void *r, uint8_t **a, uint32_t *al, uint32_t h, uint32_t *u, uint32_t f) {")
                w("         return %s_to_tlv(static_cast<const %s *>(r), a, al, h, u, f);" % (p, t))
                w("     },")
                w("     [](void **r, const uint8_t *a, int32_t l, uint32_t f) {")
                w("         %s *rec = static_cast<%s *>(*r);" % (t, t))
                w("         uint32_t rc = %s_to_struct(&rec, a, l, f);" % p)
                w("         *r = rec;")
                w("         return rc;")
                w("     },")
                w("     [](const uint8_t *a, int32_t l) { return %s_get_struct_sz(a, l); }}," % p)
            else:
                w("     nullptr, nullptr, nullptr, nullptr},")
            n += 1
    w("};")
    w("const uint32_t %s_codec_catalogue_len = %d;" % (fam.name, n))
    return "\n".join(out) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    g = ap.add_mutually_exclusive_group(required=True)
    g.add_argument("--out")
    g.add_argument("--check")
    ap.add_argument("tables", nargs="+")
    a = ap.parse_args()
    try:
        families = {}
        queue = list(a.tables)
        wanted = []
        while queue:
            path = queue.pop(0)
            fam = parse_file(path)
            if fam.name in families:
                continue
            families[fam.name] = fam
            if path in a.tables:
                wanted.append(fam)
            for inc in fam.includes:
                if inc not in families:
                    queue.append(os.path.join(os.path.dirname(path), inc + ".tbl"))
        records = resolve(families)
        for fam in families.values():
            check_msgops(fam, records)
            for name, target, where in fam.usings:
                if target not in [r.name for r in fam.records]:
                    fail(where, "using %s: %s is no record of this file" % (name, target))
    except (TableError, OSError, ValueError) as e:
        print("gen_codecs: %s" % e, file=sys.stderr)
        return 2
    files = {}
    for fam in wanted:
        files[fam.name + "_codecs.h"] = gen_header(fam, families)
        files[fam.name + "_codecs.cpp"] = gen_source(fam, records)
    if a.out:
        os.makedirs(a.out, exist_ok=True)
        for name, text in files.items():
            path = os.path.join(a.out, name)
            old = open(path).read() if os.path.exists(path) else None
            if old != text:
                with open(path, "w") as f:
                    f.write(text)
        return 0
    bad = 0
    for name, text in sorted(files.items()):
        path = os.path.join(a.check, name)
        old = open(path).read() if os.path.exists(path) else ""
        if old != text:
            bad = 1
            sys.stdout.writelines(difflib.unified_diff(old.splitlines(True), text.splitlines(True),
                                                       path, "regenerated " + name))
    if bad:
        print("gen_codecs: the committed output differs from the tables; regenerate it", file=sys.stderr)
    return bad


if __name__ == "__main__":
    sys.exit(main())
