#pragma once
// The chapter split of a project: the manuscript text re-read, split by the book's own
// headings, by a language model whose answer copies the book word for word, or by rules,
// then stored as the project's chapters and spans, with its credits and a cast for every
// speaker found.
#include <string>

#include "db/state.hpp"
#include "llm/llm_client.hpp"
#include "llm/llm_split.hpp"
#include "util/json.hpp"

namespace qlm::manuscript {

inline constexpr const char* kImportBeforeSplit = "Import a manuscript before splitting chapters";

// Splits the project's manuscript and replaces its chapters. The text is refreshed from the
// copy of the format the project was last imported from (EPUB, DOCX or PDF; a text,
// Markdown or web import is split from manuscript.txt as it stands). Chapters, their spans
// and the project's credits and status "split" are written in one transaction, so a failure
// keeps the old chapters. Every speaker not yet cast (ASCII case ignored) gets the studio
// cast's voice, else "Narrator Warm", else the first voice; existing cast rows are never
// changed. Fails with the project's load error, kImportBeforeSplit when manuscript.txt
// cannot be read as UTF-8 text, or a database error. Blocks for the model's whole answer;
// takes the settings lock only to copy the settings, the database lock per step.
Result<llm::SplitOutcome> split_project_chapters(AppState& state, const std::string& project_id,
                                                 const llm::GenerateOptions& options = {});

// The command's answer: "chapters" (whole chapter objects), "opening_credits",
// "closing_credits", "speakers" (as the chosen way found them) and "method".
Json split_outcome_to_json(const llm::SplitOutcome& outcome);

}  // namespace qlm::manuscript
