# Writes OUTPUT, a C++ source holding the bytes of INPUT as the array NAME and its length as
# NAME_size, both with C linkage.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
# Sixteen bytes a line keeps the file readable by editors and diff tools.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" hex "${hex}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT} by embed.cmake; do not edit.\n"
     "#include <cstddef>\n"
     "extern \"C\" const unsigned char ${NAME}[] = {\n${hex}\n};\n"
     "extern \"C\" const std::size_t ${NAME}_size = ${bytes};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
