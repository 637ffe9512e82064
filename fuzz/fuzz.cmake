# libFuzzer targets, built only in a build folder configured with clang++ and -DQLM_FUZZ=ON
# (scripts/run-fuzz does both). Only the PDF reader and the few helpers it calls are compiled,
# so the rest of the program never has to build with clang.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "QLM_FUZZ needs clang++ (libFuzzer)")
endif()
# The text helpers every reader is written in.
set(QLM_FUZZ_TEXT_SOURCES ${CMAKE_SOURCE_DIR}/src/util/regex.cpp ${CMAKE_SOURCE_DIR}/src/util/utf8_text.cpp
  ${CMAKE_SOURCE_DIR}/src/util/unicode_text.cpp ${CMAKE_SOURCE_DIR}/src/util/error.cpp
  ${CMAKE_SOURCE_DIR}/src/util/fd.cpp ${CMAKE_SOURCE_DIR}/src/util/files.cpp ${CMAKE_SOURCE_DIR}/src/util/uuid.cpp
  ${CMAKE_SOURCE_DIR}/src/util/config.cpp ${CMAKE_SOURCE_DIR}/src/book_text/body_text.cpp
  ${CMAKE_SOURCE_DIR}/src/book_text/title_author.cpp)
file(GLOB QLM_FUZZ_PDF_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/pdf_book/*.cpp)
add_executable(pdf_fuzz ${CMAKE_SOURCE_DIR}/fuzz/pdf_fuzz.cpp ${QLM_FUZZ_PDF_SOURCES} ${QLM_FUZZ_TEXT_SOURCES}
  ${CMAKE_SOURCE_DIR}/src/util/process.cpp ${CMAKE_SOURCE_DIR}/src/util/paths.cpp ${CMAKE_SOURCE_DIR}/src/util/tools.cpp)
target_include_directories(pdf_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/src)
# The tool locator (behind the process runner's PATH search) names the development folder.
target_compile_definitions(pdf_fuzz PRIVATE QLM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_include_directories(pdf_fuzz SYSTEM PRIVATE ${MUPDF_STATIC_INCLUDE_DIRS})
set(QLM_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_compile_options(pdf_fuzz PRIVATE ${QLM_FUZZ_FLAGS} -g -O1)
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # libstdc++ 12 offers std::expected only when __cpp_concepts says C++20 concepts are complete;
  # clang 16 to 18 implement what <expected> needs but still report an older value.
  target_compile_options(pdf_fuzz PRIVATE -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
endif()
target_link_options(pdf_fuzz PRIVATE ${QLM_FUZZ_FLAGS})
target_link_libraries(pdf_fuzz PRIVATE nlohmann_json::nlohmann_json PkgConfig::PCRE2 PkgConfig::ICU
  ${MUPDF_STATIC_LDFLAGS} -lharfbuzz -lfreetype Threads::Threads PkgConfig::UUID)

# The zip reader with the EPUB and DOCX readers on top of it.
file(GLOB QLM_FUZZ_MANUSCRIPT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/manuscript/*.cpp)
# The reader of every format, the import into a project and the split of a project into
# chapters (the store's and the language model's work) are not what this target fuzzes.
list(FILTER QLM_FUZZ_MANUSCRIPT_SOURCES EXCLUDE REGEX "/(manuscript_reader|manuscript_import|split_chapters)\\.cpp$")
add_executable(zip_epub_docx_fuzz ${CMAKE_SOURCE_DIR}/fuzz/zip_epub_docx_fuzz.cpp ${QLM_FUZZ_MANUSCRIPT_SOURCES}
  ${QLM_FUZZ_TEXT_SOURCES} ${CMAKE_SOURCE_DIR}/src/util/zip_reader.cpp ${CMAKE_SOURCE_DIR}/src/util/zip_writer.cpp)
target_include_directories(zip_epub_docx_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(zip_epub_docx_fuzz PRIVATE ${QLM_FUZZ_FLAGS} -g -O1)
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  target_compile_options(zip_epub_docx_fuzz PRIVATE -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
endif()
target_link_options(zip_epub_docx_fuzz PRIVATE ${QLM_FUZZ_FLAGS})
target_link_libraries(zip_epub_docx_fuzz PRIVATE nlohmann_json::nlohmann_json PkgConfig::PCRE2 PkgConfig::ICU
  PkgConfig::ZLIB PkgConfig::LZMA PkgConfig::ZSTD BZip2::BZip2 Threads::Threads PkgConfig::UUID)

# Seeds for it: small archives of every method, written with the tests' archive builder.
add_executable(make_fuzz_seeds ${CMAKE_SOURCE_DIR}/fuzz/make_fuzz_seeds.cpp)
target_include_directories(make_fuzz_seeds PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  target_compile_options(make_fuzz_seeds PRIVATE -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
endif()
target_link_libraries(make_fuzz_seeds PRIVATE PkgConfig::ZLIB PkgConfig::LZMA PkgConfig::ZSTD BZip2::BZip2)
