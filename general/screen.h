// The screen layout (banner rows 1-9, status line on row 9, a scrolling
// window below) and the command interpreter.
#ifndef TARN_GENERAL_SCREEN_H_
#define TARN_GENERAL_SCREEN_H_

#include <cstdint>
#include <string>

namespace tarn {

void ResetTextWindow();
void ShowStatusLine(const std::string& text);
void ShowBanner(int16_t file_number);
void RunCommand(const std::string& command);
void ChangeDirectory(std::string& path);  // (changed: left as StripTrailingBackslash gives it)

// The nine banner lines, as ShowBanner writes them.
std::string BannerLine(int line);

}  // namespace tarn

#endif  // TARN_GENERAL_SCREEN_H_
