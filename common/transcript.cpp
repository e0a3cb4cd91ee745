// The transcript of the screen.
#include "transcript.h"

#include <algorithm>
#include <cstdio>

#include "cp437.h"
#include "standard_output.h"

namespace {

void appendCells(std::string& out, const unsigned char* bytes, int count, bool utf8) {
  if (utf8) {
    const std::string_view cells(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
    appendCodePage437AsUtf8(out, cells);
    return;
  }
  for (int c = 0; c < count; ++c) {
    const unsigned char byte = bytes[c];
    if (byte == 0) {
      out.push_back(' ');
    } else {
      out.push_back(byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte));
    }
  }
}

void writeToDumbTerminal(Transcript& transcript, const std::string& text) {
  const std::string_view update = dumbTerminalUpdate(transcript.dumbShown, text);
  std::fflush(stdout);
  writeStandardOutput(update);
  transcript.dumbShown = text;
}

}  // namespace

std::string transcriptRows(const ScreenModel& screen, int lastRow, bool utf8) {
  std::string text;
  for (int r = 1; r <= lastRow; ++r) {
    const unsigned char* bytes = &cellAt(screen, r, 1);
    int end = screen.columns;
    while (end > 0 && isBlankCell(bytes[end - 1])) --end;
    appendCells(text, bytes, end, utf8);
    text += '\n';
  }
  return text;
}

std::string transcriptOfScreen(const ScreenModel& screen, bool utf8) {
  return transcriptRows(screen, lastUsedRow(screen.cells, screen.columns), utf8);
}

std::string_view dumbTerminalUpdate(std::string_view shown, std::string_view text) {
  const auto differ = std::mismatch(shown.begin(), shown.end(), text.begin(), text.end());
  std::size_t from = static_cast<std::size_t>(differ.second - text.begin());
  if (differ.first != shown.end()) {
    const std::size_t lineStart = from == 0 ? std::string_view::npos : text.rfind('\n', from - 1);
    from = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  }
  return text.substr(from);
}

void writeTranscript(Transcript& transcript, ScreenModel& screen) {
  if (!screen.changed) return;
  screen.changed = false;
  const std::string text = transcriptOfScreen(screen, transcript.utf8);
  switch (transcript.sink) {
    case TranscriptSink::DumbTerminal: writeToDumbTerminal(transcript, text); break;
    case TranscriptSink::Memory: transcript.written += text; break;
    case TranscriptSink::Output:
      if (!text.empty()) {
        std::fflush(stdout);
        writeStandardOutput(text);
      }
      break;
    case TranscriptSink::None: break;
  }
}

void showQuestionOnDumbTerminal(Transcript& transcript, const ScreenModel& screen) {
  std::string text = transcriptRows(screen, screen.row - 1, transcript.utf8);
  appendCells(text, &cellAt(screen, screen.row, 1), screen.column - 1, transcript.utf8);
  writeToDumbTerminal(transcript, text);
}

void answerShownOnDumbTerminal(Transcript& transcript, const ScreenModel& screen, const std::string& line) {
  if (!transcript.dumbKeyboard) {
    std::string echo;
    appendCells(echo, reinterpret_cast<const unsigned char*>(line.data()), static_cast<int>(line.size()),
                transcript.utf8);
    writeStandardOutput(echo + "\n");
  }
  transcript.dumbShown = transcriptRows(screen, screen.row, transcript.utf8);
}
