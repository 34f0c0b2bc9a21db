#!/usr/bin/python3
"""Makes the five embedded menu fonts and writes them, with their licence texts, as a
C++ include; copies the licence texts into a folder of the build tree.

    mkfonts.py FONT_DIR OUTPUT.inc LICENCE_DIR

FONT_DIR holds the files taken from the npm font packages (scripts/deps):
Archivo_900Black.ttf, Archivo_700Bold.ttf, Archivo_500Medium.ttf,
archivo-latin-wdth-normal.woff2 (variable: wght and wdth axes),
DelaGothicOne_400Regular.ttf, and the licences Archivo-OFL.txt and
DelaGothicOne-OFL.txt (SIL Open Font License 1.1 with each family's copyright line).

Each font is cut to the code points the program draws, keeps only the tables the
TrueType reader uses, and carries kerning as one pair-adjustment lookup (the form the
reader understands); the Japanese font keeps a GPOS table without lookups. Every cut
keeps its copyright and licence records (name IDs 0, 13 and 14) and is named after the
instance it is (the variable font's default instance is named SemiBold).

The black cuts come from the latin subset of the variable font, which lacks the left
and right arrows: those two glyphs are taken from the static Archivo Black of the same
weight. The family's arrows do not change with width (the variable font's up and down
arrows are the same at every width), so they are copied unchanged.
"""
import os
import io
import sys

from fontTools import subset
from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

LATIN = (list(range(0x20, 0x7F)) + list(range(0xA0, 0x100)) + [0x2013, 0x2014, 0x2018, 0x2019, 0x201A,
         0x201C, 0x201D, 0x2022, 0x2026] + list(range(0x2190, 0x2194)))
KANA = ([0x3000, 0x3001, 0x3002] + list(range(0x30A0, 0x30FF)) + list(range(0xFF01, 0xFF0B)) +
        list(range(0xFF0C, 0xFF10)))
assert len(LATIN) == 204 and len(KANA) == 112

ARROWS_LEFT_RIGHT = [0x2190, 0x2192]
ARROW_SOURCE = "Archivo_900Black.ttf"

LICENCES = ["Archivo-OFL.txt", "DelaGothicOne-OFL.txt"]

KEEP_TABLES = {"cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "name", "post", "OS/2", "GPOS"}

# (name in the program, source file, variable-font location or None, code points,
#  typographic family and style the cut is named with)
FONTS = [
    ("archivo_black_expanded", "archivo-latin-wdth-normal.woff2", {"wght": 900, "wdth": 125}, LATIN,
     "Archivo Expanded", "Black"),
    ("archivo_black_condensed", "archivo-latin-wdth-normal.woff2", {"wght": 900, "wdth": 62.5}, LATIN,
     "Archivo ExtraCondensed", "Black"),
    ("archivo_bold", "Archivo_700Bold.ttf", None, LATIN, "Archivo", "Bold"),
    ("archivo_medium", "Archivo_500Medium.ttf", None, LATIN, "Archivo", "Medium"),
    ("dela_gothic_one", "DelaGothicOne_400Regular.ttf", None, KANA, "Dela Gothic One", "Regular"),
]

# Name records kept: copyright, family, style, full name, version, PostScript name,
# licence, licence address, typographic family and style.
NAME_IDS = [0, 1, 2, 4, 5, 6, 13, 14, 16, 17]


def keep_pair_kerning_only(font, keep_lookups):
    """Leaves GPOS with the pair-adjustment lookups (or none) under one 'kern' feature."""
    gpos = font["GPOS"].table
    lookups = gpos.LookupList.Lookup if gpos.LookupList else []
    pairs = [l for l in lookups if l.LookupType == 2] if keep_lookups else []
    for lookup in pairs:
        for st in lookup.SubTable:
            assert st.ValueFormat1 == 4 and st.ValueFormat2 == 0, "kerning must adjust the first x advance only"
    gpos.LookupList.Lookup = pairs
    gpos.LookupList.LookupCount = len(pairs)
    records = gpos.FeatureList.FeatureRecord
    kept = []
    for rec in records:
        if rec.FeatureTag == "kern" and pairs:
            rec.Feature.LookupListIndex = list(range(len(pairs)))
            rec.Feature.LookupCount = len(pairs)
            kept.append(rec)
    # Scripts point at feature indices: rebuild them to name only what is left.
    index_map = {records.index(r): i for i, r in enumerate(kept)}
    gpos.FeatureList.FeatureRecord = kept
    gpos.FeatureList.FeatureCount = len(kept)
    for srec in gpos.ScriptList.ScriptRecord:
        systems = [srec.Script.DefaultLangSys] + [l.LangSys for l in srec.Script.LangSysRecord]
        for ls in systems:
            if ls is None:
                continue
            ls.FeatureIndex = [index_map[i] for i in ls.FeatureIndex if i in index_map]
            ls.FeatureCount = len(ls.FeatureIndex)
            ls.ReqFeatureIndex = 0xFFFF


def add_missing_glyphs(font, donor, codepoints):
    """Copies the glyphs of the code points the font lacks from a static font of the same
    family and units per em (outline and advance; no kerning pairs come with them)."""
    assert font["head"].unitsPerEm == donor["head"].unitsPerEm
    cmap, donor_cmap = font.getBestCmap(), donor.getBestCmap()
    order = font.getGlyphOrder()
    for cp in codepoints:
        if cp in cmap:
            continue
        source = donor_cmap[cp]
        name = source if source not in order else f"{source}.black"
        glyph = donor["glyf"][source]
        if glyph.isComposite():
            raise SystemExit(f"mkfonts: {source} is a composite glyph")
        order.append(name)
        font["glyf"].glyphs[name] = glyph
        font["hmtx"].metrics[name] = donor["hmtx"].metrics[source]
        for table in font["cmap"].tables:
            if table.isUnicode():
                table.cmap[cp] = name
    font.setGlyphOrder(order)
    font["glyf"].glyphOrder = order
    font["maxp"].numGlyphs = len(order)


def copy_licence_records(font, donor):
    """Gives the font the copyright and licence records it lacks, from the family's static font."""
    names = font["name"]
    for name_id in (0, 13, 14):
        if names.getName(name_id, 3, 1, 0x409) is None:
            record = donor["name"].getName(name_id, 3, 1, 0x409)
            names.setName(record.toUnicode(), name_id, 3, 1, 0x409)


def set_style_names(font, family, style):
    """Names the cut after its own instance (the variable font's default says SemiBold)."""
    names = font["name"]
    ribbi = style in ("Regular", "Bold")
    full = family if style == "Regular" else f"{family} {style}"
    for name_id, text in ((1, family if ribbi else full), (2, style if ribbi else "Regular"), (4, full),
                          (6, f"{family.replace(' ', '')}-{style}")):
        names.setName(text, name_id, 3, 1, 0x409)
    for name_id in (16, 17):
        names.removeNames(nameID=name_id)
    if not ribbi:
        names.setName(family, 16, 3, 1, 0x409)
        names.setName(style, 17, 3, 1, 0x409)


def make_font(src_dir, source, location, codepoints, keep_kerning, family, style):
    font = TTFont(f"{src_dir}/{source}")
    if location:
        font = instancer.instantiateVariableFont(font, location)
        donor = TTFont(f"{src_dir}/{ARROW_SOURCE}")
        add_missing_glyphs(font, donor, ARROWS_LEFT_RIGHT)
        copy_licence_records(font, donor)
        set_style_names(font, family, style)
    missing = [hex(cp) for cp in codepoints if cp not in font.getBestCmap()]
    if missing:
        raise SystemExit(f"mkfonts: {source} lacks {', '.join(missing)}")
    options = subset.Options()
    options.layout_features = ["kern"]
    options.hinting = False
    options.notdef_outline = True   # the missing-glyph shape is drawn for unknown characters
    options.name_IDs = NAME_IDS
    options.drop_tables += ["GSUB", "GDEF", "STAT", "gasp", "prep", "kern", "vhea", "vmtx"]
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=codepoints)
    subsetter.subset(font)
    for tag in list(font.keys()):
        if tag != "GlyphOrder" and tag not in KEEP_TABLES:
            del font[tag]
    keep_pair_kerning_only(font, keep_kerning)
    font.flavor = None   # a plain TrueType file, also when the source was WOFF2
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def byte_array(lines, name, data):
    lines.append(f"alignas(4) static const unsigned char {name}[{len(data)}] = {{")
    for k in range(0, len(data), 24):
        lines.append("    " + ",".join(str(b) for b in data[k:k + 24]) + ",")
    lines.append("};")


def main():
    src_dir, output, licence_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    lines = ["// Generated by tools/mkfonts.py from the npm font packages; do not edit.", ""]
    for i, (name, source, location, codepoints, family, style) in enumerate(FONTS):
        data = make_font(src_dir, source, location, codepoints, (i < 4), family, style)
        byte_array(lines, f"font_{name}", data)
    os.makedirs(licence_dir, exist_ok=True)
    for i, file in enumerate(LICENCES):
        with open(f"{src_dir}/{file}", "rb") as f:
            text = f.read()
        with open(f"{licence_dir}/{file}", "wb") as f:
            f.write(text)
        byte_array(lines, f"licence_{i}", text)
    lines.append("")
    lines.append("static const char* const licence_names[%d] = {%s};" %
                 (len(LICENCES), ", ".join(f'"{n}"' for n in LICENCES)))
    lines.append("static const unsigned char* const licence_texts[%d] = {%s};" %
                 (len(LICENCES), ", ".join(f"licence_{i}" for i in range(len(LICENCES)))))
    lines.append("static const int licence_sizes[%d] = {%s};" %
                 (len(LICENCES), ", ".join(f"int(sizeof licence_{i})" for i in range(len(LICENCES)))))
    lines.append("")
    lines.append("static const unsigned char* const font_files[5] = {" +
                 ", ".join(f"font_{n}" for n, *_ in FONTS) + "};")
    lines.append("static const int font_file_sizes[5] = {" +
                 ", ".join(f"int(sizeof font_{n})" for n, *_ in FONTS) + "};")
    with open(output, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
