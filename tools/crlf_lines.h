// The lines of a DOS text file, for the programs that check the report and
// other CR LF text the purge writes.
#ifndef TARN_TOOLS_CRLF_LINES_H_
#define TARN_TOOLS_CRLF_LINES_H_

#include <string>
#include <vector>

// The lines of `text`, each without its CR LF. A last piece that no CR LF
// ends is a line too; `all_crlf` (when given) then turns false, else true.
std::vector<std::string> SplitCrLf(const std::string& text, bool* all_crlf = nullptr);

#endif  // TARN_TOOLS_CRLF_LINES_H_
