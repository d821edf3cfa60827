# cmake -DINPUT=file.bin -DOUTPUT=file.cpp -DNAME=name -P EmbedBinary.cmake
# Writes a C++ source defining the bytes of INPUT as kBootImage_NAME and its size.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes to a line keeps the generated file readable in a debugger.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from ${NAME}.bin by EmbedBinary.cmake; do not edit.\n"
"#include <cstddef>\n\n"
"extern const unsigned char kBootImage_${NAME}[];\n"
"extern const std::size_t kBootImage_${NAME}_size;\n"
"alignas(16) const unsigned char kBootImage_${NAME}[] = {\n  ${bytes}\n};\n"
"const std::size_t kBootImage_${NAME}_size = ${size};\n")
