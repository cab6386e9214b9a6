# Prints what a reader of a .docx sees: core properties, margins, one line per paragraph
# ("p|style|text"), then the effective formatting of every style the export uses.
import sys, docx
d = docx.Document(sys.argv[1])
cp = d.core_properties
print("core", cp.title, cp.author, sep="|")
s = d.sections[0]
print("margins", *(round(m.emu / 635) for m in (s.top_margin, s.right_margin, s.bottom_margin, s.left_margin)), sep="|")
for p in d.paragraphs:
    print("p", p.style.name, p.text, sep="|")
def tw(v):
    return "-" if v is None else str(round(v.emu / 635))
for name in ["Title", "Heading 1", "Heading 2", "场景", "角色", "台词", "Body Text"]:
    st = d.styles[name]
    pf, f = st.paragraph_format, st.font
    rfonts = st.element.rPr.rFonts
    east = rfonts.get("{http://schemas.openxmlformats.org/wordprocessingml/2006/main}eastAsia")
    print("style", name, f.name, east, round(f.size.pt * 2), int(bool(f.bold)), pf.alignment if pf.alignment is None else int(pf.alignment),
          tw(pf.space_before), tw(pf.space_after), round(pf.line_spacing * 240), tw(pf.left_indent), tw(pf.first_line_indent), sep="|")
