# Writes a C++ source that holds the bytes of a text file as a std::string_view:
#   cmake -DINPUT=file.js -DOUTPUT=file.cpp -DSYMBOL=name -P embed_text.cmake
# The scripts stay real .js files that JS tools can check; this embeds them.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <string_view>\n"
  "namespace webshell::embedded {\n"
  "static const char ${SYMBOL}_bytes[] = {${bytes} '\\0'};\n"
  "extern const std::string_view ${SYMBOL}(${SYMBOL}_bytes, sizeof(${SYMBOL}_bytes) - 1);\n"
  "}\n")
