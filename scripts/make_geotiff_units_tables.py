#!/usr/bin/python3
"""Writes VellFormats/TIFF/GeoTiffUnitsTables.cpp: the unit of measure of every EPSG projected and
geographic coordinate system, read from PROJ's database.

Usage: /usr/bin/python3 scripts/make_geotiff_units_tables.py [path/to/proj.db]

Projected systems are those with codes 2000 to 3999 and 20000 to 32766, geographic ones the
two-dimensional systems with codes 4000 to 4999; deprecated systems are kept, since old files
still name them. A system's unit is the unit of its first axis.
"""

import os
import sqlite3
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "..", "VellFormats", "TIFF", "GeoTiffUnitsTables.cpp")


def axis_unit(db, cs_auth, cs_code):
    row = db.execute(
        "select uom_auth_name, uom_code from axis where coordinate_system_auth_name = ? "
        "and coordinate_system_code = ? order by coordinate_system_order limit 1",
        (cs_auth, cs_code)).fetchone()
    if row is None or row[0] != "EPSG":
        return None
    return int(row[1])


def table(db, query):
    rows = []
    for code, cs_auth, cs_code in db.execute(query):
        if not str(code).isdigit():
            continue
        unit = axis_unit(db, cs_auth, cs_code)
        if unit is not None:
            rows.append((int(code), unit))
    rows.sort()
    return rows


def emit(out, name, rows):
    out.write("GeoTIFFUtils::UnitsTable const GeoTIFFUtils::%s[] = {\n" % name)
    for i in range(0, len(rows), 4):
        out.write("    " + " ".join("{%d, %d}," % r for r in rows[i:i + 4]) + "\n")
    out.write("};\n")
    out.write("int const GeoTIFFUtils::%sRows = static_cast<int>(sizeof %s / sizeof %s[0]);\n\n"
              % (name, name, name))


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/proj/proj.db"
    db = sqlite3.connect(path)
    meta = dict(db.execute("select key, value from metadata"))
    pcs = table(db,
                "select code, coordinate_system_auth_name, coordinate_system_code from projected_crs "
                "where auth_name = 'EPSG' and ((cast(code as integer) between 2000 and 3999) "
                "or (cast(code as integer) between 20000 and 32766))")
    gcs = table(db,
                "select code, coordinate_system_auth_name, coordinate_system_code from geodetic_crs "
                "where auth_name = 'EPSG' and type = 'geographic 2D' "
                "and cast(code as integer) between 4000 and 4999")
    with open(OUTPUT, "w") as out:
        out.write("// Units of measure of the EPSG coordinate systems, made by "
                  "scripts/make_geotiff_units_tables.py.\n")
        out.write("// EPSG %s (%s) as PROJ %s holds it. Do not edit: run the script again.\n"
                  % (meta.get("EPSG.VERSION", "?"), meta.get("EPSG.DATE", "?"), meta.get("PROJ.VERSION", "?")))
        out.write('#include "VellFormats/TIFF/GeoTIFFUtils.h"\n\n')
        emit(out, "sPcsUnitsTable", pcs)
        emit(out, "sGcsUnitsTable", gcs)
    print("%d projected and %d geographic systems written to %s" % (len(pcs), len(gcs), os.path.normpath(OUTPUT)))


if __name__ == "__main__":
    main()
