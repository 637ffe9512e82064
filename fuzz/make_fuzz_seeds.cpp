// Writes the fuzz target's starting corpus: small EPUB and DOCX archives with entries in
// each compression method, so the fuzzer begins from archives the readers understand.
#include <filesystem>
#include <iostream>

#include "manuscript/epub_fixture.hpp"

// Each round of the loop builds one EPUB and one DOCX in memory for one compression method and
// writes them under names such as epub-8 and docx-8, so the six methods give 12 seeds.
int main(int argc, char** argv) {
  using namespace qlm::test;
  // argc counts the program name too, so 2 means one argument; any other count ends with status 2
  // before a folder is made.
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_seeds DIR\n";
    return 2;
  }
  std::filesystem::path dir = argv[1];
  // Makes missing parent folders as well and accepts a folder that already exists, so a later run
  // can use the same one.
  std::filesystem::create_directories(dir);
  int n = 0;
  for (uint16_t method : {0, 8, 12, 14, 93, 95}) {
    // The container, navigation and NCX entries set no method and keep RawEntry's default, while
    // the package and both chapters take the round's method. The second chapter also asks for a
    // data descriptor, except when the method is 0.
    std::vector<RawEntry> epub = {
        {.name = "META-INF/container.xml", .data = container_xml("OEBPS/content.opf")},
        {.name = "OEBPS/content.opf",
         .data = package_opf("<dc:title>Seed Book</dc:title><dc:creator>Ann Lee</dc:creator>",
                             {{"nav", "nav.xhtml", "application/xhtml+xml", "nav"},
                              {"ncx", "toc.ncx", "application/x-dtbncx+xml"},
                              {"c1", "text/ch1.xhtml"},
                              {"c2", "text/ch2.xhtml"}},
                             {"c1", "c2"}, "ncx"),
         .method = method},
        {.name = "OEBPS/nav.xhtml",
         .data = nav_xhtml({{"text/ch1.xhtml", "One"}, {"text/ch1.xhtml#s", "Inner", 2}, {"text/ch2.xhtml", "Two"}})},
        {.name = "OEBPS/toc.ncx",
         .data = "<ncx><navPoint><navLabel><text>One</text></navLabel><content src=\"text/ch1.xhtml\"/></navPoint></ncx>"},
        {.name = "OEBPS/text/ch1.xhtml",
         .data = xhtml("<h1>One</h1><p>See www.example.com/a or mail ann@example.org.</p><h2 id=\"s\">Sub</h2>"),
         .method = method},
        {.name = "OEBPS/text/ch2.xhtml", .data = xhtml("<p>Contents</p><p>One</p><p>Two</p><p>Body &amp; text.</p>"),
         .method = method, .data_descriptor = method != 0},
    };
    write_file_bytes(dir / ("epub-" + std::to_string(method)), epub_bytes(epub));
    std::vector<RawEntry> docx = {
        {.name = "word/document.xml",
         .data = "<w:document><w:body><w:p><w:r><w:t>Hello &amp; bye</w:t></w:r></w:p></w:body></w:document>",
         .method = method},
        {.name = "docProps/core.xml", .data = "<dc:title>T</dc:title><dc:creator>A B</dc:creator>", .method = method},
    };
    // The second argument is true for docx-93 alone.
    write_file_bytes(dir / ("docx-" + std::to_string(method)), build_zip(docx, method == 93));
    n += 2;
  }
  std::cout << n << " seeds in " << dir << "\n";
  return 0;
}
