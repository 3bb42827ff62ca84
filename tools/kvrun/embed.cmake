# Writes the file IN into the C++ source OUT as the bytes of the array NAME,
# so that a program carries the text it was built with.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}
     "// Generated from ${IN} by embed.cmake; do not edit.\n"
     "#include <cstddef>\n"
     "extern const char ${NAME}[];\n"
     "extern const std::size_t ${NAME}_size;\n"
     "const char ${NAME}[] = {${bytes} 0};\n"
     "const std::size_t ${NAME}_size = sizeof ${NAME} - 1;\n")
