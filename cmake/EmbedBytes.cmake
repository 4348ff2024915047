# cmake -DIN=<file> -DOUT=<header> -DNAME=<identifier> -P EmbedBytes.cmake
# Writes the bytes of IN as an array NAME in a header, so a program carries them and looks up no file.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}.tmp "#pragma once\n// Made from ${IN} by the build.\nalignas(8) inline constexpr unsigned char ${NAME}[] = {\n${bytes}};\n")
file(RENAME ${OUT}.tmp ${OUT})
