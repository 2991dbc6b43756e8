#!/usr/bin/python3
"""Writes document.xml with python's xml.etree and document.events, the events of the tree
python reads back from it, one per line (a CDATA section, character references and a default
namespace are spliced into the text etree writes):
  S {namespace}local         start of an element
  A {namespace}local=value   its attributes, sorted by namespace and local name
  T text                     text (backslash, newline, carriage return and tab escaped)
  E {namespace}local         end of an element
Run from this directory: /usr/bin/python3 make_xml_fixture.py"""
import xml.etree.ElementTree as ET

A = "http://example.com/zeb/a"
B = "urn:example:b"
ET.register_namespace("a", A)
ET.register_namespace("b", B)


def q(ns, local):
    return "{%s}%s" % (ns, local)


root = ET.Element(q(A, "Settings"), {"version": "2", q(B, "mode"): "fast & <safe> \"quoted\" 'single'"})
root.append(ET.Comment(" written by make_xml_fixture.py "))
store = ET.SubElement(root, q(A, "Store"), {"path": "/data/a b\tc\nd\re", "empty": ""})
store.text = "Gr\u00fc\u00dfe \u4e2d\u6587 \U0001d11e & <tags> > \"q\" 'a'"
ET.SubElement(store, q(B, "flag"))
nested = ET.SubElement(root, q(A, "Nested"))
level = nested
for depth in range(6):
    level = ET.SubElement(level, q(A if depth % 2 else B, "Level%d" % depth), {"n": str(depth)})
    level.text = "depth %d" % depth
level.tail = "tail\r\nwith a windows line end"
mixed = ET.SubElement(root, q(A, "Mixed"))
mixed.text = "before "
inner = ET.SubElement(mixed, q(A, "Inner"))
inner.text = "CDATA_MARKER"
inner.tail = " after "
mixed.append(ET.ProcessingInstruction("zeb-pi", "data that is skipped"))
ref = ET.SubElement(mixed, q(B, "Refs"))
ref.text = "REFS_MARKER"
ET.SubElement(root, q(A, "Swap")).text = "/a/;/b/;"
ET.SubElement(root, q(A, "Scoped")).text = "DEFAULT_MARKER"
ET.indent(root, space="  ")

text = ET.tostring(root, encoding="unicode")
text = text.replace("CDATA_MARKER", "<![CDATA[x < y && z > w ]] > ]]]]><![CDATA[>]]>")
text = text.replace("DEFAULT_MARKER", '<Default xmlns="urn:example:c" plain="1" a:qualified="2"><Child>x</Child>'
                    '<Unset xmlns=""><b:Kept>y</b:Kept></Unset></Default>')
text = text.replace("REFS_MARKER", "&apos;&#65;&#x42;&#x1D11E;&amp;lt;")
document = "<?xml version='1.0' encoding='UTF-8'?>\n" + text + "\n"
with open("document.xml", "wb") as f:
    f.write(document.encode("utf-8"))


def split(tag):
    if tag.startswith("{"):
        ns, local = tag[1:].split("}", 1)
        return ns, local
    return "", tag


def escape(s):
    return s.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("\t", "\\t")


lines = []


def walk(e):
    lines.append("S " + e.tag)
    for name, value in sorted(e.attrib.items(), key=lambda item: split(item[0])):
        lines.append("A " + name + "=" + escape(value))
    if e.text:
        lines.append("T " + escape(e.text))
    for child in e:
        walk(child)
        if child.tail:
            lines.append("T " + escape(child.tail))
    lines.append("E " + e.tag)


with open("document.xml", "rb") as f:
    walk(ET.fromstring(f.read()))
with open("document.events", "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
