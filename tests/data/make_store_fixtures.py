#!/usr/bin/env python3
"""Writes the byte-level fixtures of the registry and tag base tests.

Run from this folder; the files are committed, so this only documents how the bytes
were made. Texts are Windows-1252, integers little-endian.
"""
import struct

def text(s, width):
    b = s.encode("cp1252")[:width]
    return b + b" " * (width - len(b))

def i16(v):
    return struct.pack("<h", v)

def i32(v):
    return struct.pack("<i", v)

# Widths of Puerto and Telefono, and which later fields a registry layout has.
def device(version, prg, numero, modelo, puerto, velocidad, telefono, borrar, archivo,
           fecha, fhora, comunicacion, tiponumero, activo, path="", descrip="", ip="",
           tipo=0, habil="", interface=0, local=0, remoto=0):
    b = i16(version) + i16(prg) + text(numero, 1) + i16(modelo)
    b += text(puerto, 5 if version >= 7 else 4) + text(velocidad, 5)
    b += text(telefono, 25 if version >= 3 else 15) + i16(borrar) + text(archivo, 100)
    b += i16(fecha) + i16(fhora) + i16(comunicacion) + i16(tiponumero) + i16(activo)
    if version >= 2:
        b += text(path, 250) + text(descrip, 50)
    if version >= 3:
        b += text(ip, 15)
    if version >= 4:
        b += i16(tipo) + text(habil, 100)
    if version >= 5:
        b += i16(interface)
    if version >= 6:
        b += i32(local) + i32(remoto)
    return b

def tag(version, number, descrip, grupo, resaltar, novedad, legajo):
    b = i16(version)
    b += i32(number) if version == 1 else struct.pack("<d", float(number))
    b += text(descrip, 40) + i16(grupo) + i16(resaltar) + i16(novedad) + text(legajo, 20)
    b += text("", 10) + text("", 10) + i16(0) + i16(0) + i16(0)
    return b

def write(name, data):
    with open(name, "wb") as f:
        f.write(data)

write("registry_v1_two_entries.dat",
      device(1, 1, "A", 2, "COM3", "9600", "5551234", 0, "RELOJ1.TXT", 0, 1, 0, 2, 1)
      + device(1, 2, "B", 6, "COM9", "19200", "", 3, "A\u00d1O.TXT", 1, 0, 1, 1, 0))

write("registry_v6_three_entries.dat",
      device(6, 1, "1", 2, "COM1", "9600", "", 0, "devdat.txt", 0, 1, 0, 2, 0,
             "C:\\Datos\\", "Dep\u00f3sito", "", 0, "", 0, 7001, 7001)
      + device(6, -1, "2", 2, "COM2", "9600", "", 0, "borrado.txt", 0, 0, 0, 2, 1,
               "", "Dado de baja", "", 0, "", 0, 7001, 7001)
      + device(6, 3, "z", 2, "COM4", "38400", "4321", 0, "PLANTA.TXT", 0, 0, 0, 2, 1,
               "D:\\Reloj\\", "Planta", "192.168.0.10", 5, "PLANTA.SUS", 1, 7002, 7003))

write("registry_v7_two_entries.dat",
      device(7, 1, "1", 2, "COM16", "9600", "", 0, "", 1, 0, 0, 2, 1,
             "", "Entrada", "", 0, "", 0, 7001, 7001)
      + device(7, 2, "Q", 6, "COM2", "57600", "", 0, "VTR.TXT", 0, 0, 0, 2, 1,
               "E:\\vtr\\", "Porter\u00eda", "10.0.0.200", 0, "VTR.SUS", 2, 10001, 10002))

tags = [(6699, "Juan P\u00e9rez", 3, 1, 0, "00123"),
        (305419896, "Ana N\u00fa\u00f1ez", 12, 0, 1, "A-77"),
        (2147483647, "\u00daltimo", -1, 1, 1, "999")]
write("tags_v2_three_records.tar", b"".join(tag(2, *t) for t in tags))
write("tags_v1_three_records.tar", b"".join(tag(1, *t) for t in tags))
