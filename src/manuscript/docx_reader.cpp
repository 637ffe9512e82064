#include "manuscript/docx_reader.hpp"

#include "manuscript/markup_text.hpp"
#include "util/unicode_text.hpp"
#include "util/zip_reader.hpp"

namespace qlm::manuscript {

Result<std::string> read_docx_text(const std::filesystem::path& path) {
  auto zip = ZipReader::open(path);
  if (!zip) return std::unexpected(zip.error());
  auto index = zip->index_of("word/document.xml");
  if (!index || !zip->check_openable(*index)) return fail("DOCX missing word/document.xml");
  if (auto s = zip->check_limits(*index); !s) return std::unexpected(s.error());
  auto data = zip->read(*index);
  if (!data) return std::unexpected(AppError::io(data.error().what()));
  if (!is_valid_utf8(*data)) return std::unexpected(AppError::io("stream did not contain valid UTF-8"));
  std::string text = replace_all_text(*data, "</w:p>", "\n\n");
  text = decode_xml_entities(remove_tags(text));
  return std::string(unicode_trim(text));
}

OpfMetadata read_docx_core_metadata(const std::filesystem::path& path) {
  auto zip = ZipReader::open(path);
  if (!zip) return {};
  auto core = read_zip_entry_text(*zip, "docProps/core.xml");
  if (!core) return {};
  return opf_metadata(*core);
}

}  // namespace qlm::manuscript
