# Writes a C++ source that carries Brotli-compressed files as byte arrays.
#   -DOUTPUT=file.cpp -DROOT=<folder the keys are relative to> -DFILES="a.html;b.jpg" -DBROTLI_DIR=<folder with a.html.br ...>
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS FILES)
  file(SIZE "${ROOT}/${name}" original_size)
  file(READ "${BROTLI_DIR}/${name}.br" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "alignas(16) const std::uint8_t file_${index}[] = {\n${bytes}};\n")
  string(APPEND entries "    {\"/${name}\", file_${index}, ${size}, ${original_size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated at build time from the ui folder. Do not edit.
#include \"embedded_files.hpp\"

namespace mirvane {
namespace {
${arrays}
const EmbeddedFile files[] = {
${entries}};
}  // namespace

const std::span<const EmbeddedFile> embedded_files(files);

}  // namespace mirvane
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
