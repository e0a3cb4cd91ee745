// The detailed report laid out by several threads at once.
#include "report_sections.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "report_threads.h"

namespace {

// From this many links a detailed report is laid out by several threads:
// below it the whole report takes less than a thread's start.
constexpr std::size_t kSideBySideLinks = 4096;

// At most this many helpers lay it out while the module's thread writes:
// with three, writing the pieces is most of the time.
constexpr int kMostLayoutHelpers = 3;

// Writes `bytes` bytes of `parts` at the descriptor's position (writev,
// again after a short write or an interruption); 0 or the errno.
int writeVectorAll(int fd, std::vector<struct iovec>& parts, std::size_t bytes) {
  std::size_t first = 0;
  while (bytes > 0) {
    const ssize_t wrote =
        ::writev(fd, parts.data() + first, static_cast<int>(std::min<std::size_t>(parts.size() - first, IOV_MAX)));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wrote == 0) return EIO;
    auto left = static_cast<std::size_t>(wrote);
    bytes -= left;
    while (first < parts.size() && left >= parts[first].iov_len) left -= parts[first++].iov_len;
    if (left > 0) {
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
      parts[first].iov_len -= left;
    }
  }
  return 0;
}

enum class PieceKind { Opening, Blocks, Middle, Areas, Closing };

struct Piece {
  PieceKind kind = PieceKind::Opening;
  std::size_t from = 0, to = 0;  // addresses or ranks
  std::size_t firstLink = 0;     // for blocks: the first address's first link
};

Piece pieceOf(PieceKind kind) {
  Piece piece;
  piece.kind = kind;
  return piece;
}

// What the threads share. The pieces up to the middle are known at once;
// the areas' pieces once the areas are ranked, which the first helper does
// while the others lay out the first blocks. A helper takes the next piece
// and a free buffer, lays the piece out into it and hands it over; the
// module's thread writes the pieces in their order, as many at once as are
// ready, and gives their buffers back; and a helper that finds a stretch of
// written bytes not yet on their way to the disk begins their writeback
// (sync_file_range) before its next piece. Writing from one thread cost
// half what the same writes cost taken in turns by four, and the
// writeback, left to the writer, was a third of its time.
struct Layout {
  const ReportTexts* texts = nullptr;
  const std::string* filters = nullptr;
  const ReportTally* tally = nullptr;
  const std::string* madeAt = nullptr;
  const std::string* damageNote = nullptr;
  const ReportLines* beforeFooter = nullptr;
  std::vector<LineCell> areaNames;
  int fd = -1;

  std::mutex lock;
  // Helpers wait for a piece and a buffer, or a stretch to send to the
  // disk; the writer for the piece whose turn it is. Apart, so that a
  // piece handed over wakes the writer alone.
  std::condition_variable helpersWake, writerWake;
  AreaRanking ranking;                   // set under lock, before the areas' pieces
  bool rankingTaken = false;             // guarded by lock: a helper ranks the areas
  std::vector<Piece> pieces;             // guarded by lock
  bool allPieces = false;                // guarded by lock: the areas' pieces are in `pieces`
  std::size_t next = 0;                  // guarded by lock: the next piece to lay out
  std::vector<std::string> buffers;      // each held by one thread at a time, handed over under lock
  std::vector<std::size_t> freeBuffers;  // guarded by lock
  std::vector<std::size_t> readyBuffer;  // guarded by lock: per piece, its laid out buffer + 1, or 0
  off_t written = 0;                     // guarded by lock: the end of the bytes written
  off_t syncing = 0;                     // guarded by lock: the end of those whose writeback is begun
  bool abandoned = false;                // guarded by lock: a layout failed, the others stop
  std::exception_ptr failure;            // guarded by lock
};

void layPiece(Layout& layout, const Piece& piece, ReportStream& out) {
  const ReportTally& tally = *layout.tally;
  switch (piece.kind) {
    case PieceKind::Opening: layDetailOpening(out, *layout.texts, *layout.filters, *layout.damageNote); break;
    case PieceKind::Blocks: {
      std::size_t link = piece.firstLink;
      layDetailBlockRows(out, tally, layout.areaNames, piece.from, piece.to, link);
      break;
    }
    case PieceKind::Middle: layDetailMiddle(out, tally); break;
    case PieceKind::Areas: layAreaRows(out, tally, layout.ranking, piece.from, piece.to); break;
    case PieceKind::Closing: layDetailClosing(out, tally, *layout.madeAt, *layout.beforeFooter); break;
  }
}

void abandon(Layout& layout, std::exception_ptr failure) {
  {
    const std::lock_guard<std::mutex> hold(layout.lock);
    if (!layout.failure) layout.failure = failure;
    layout.abandoned = true;
  }
  layout.helpersWake.notify_all();
  layout.writerWake.notify_all();
}

void addAreaPieces(std::vector<Piece>& pieces, const AreaRanking& ranking);

// The areas ranked and their pieces added after the middle.
void rankTheAreas(Layout& layout) {
  AreaRanking ranking = rankAreas(*layout.tally, true);
  std::vector<Piece> areaPieces;
  addAreaPieces(areaPieces, ranking);
  {
    const std::lock_guard<std::mutex> hold(layout.lock);
    layout.ranking = std::move(ranking);
    layout.pieces.insert(layout.pieces.end(), areaPieces.begin(), areaPieces.end());
    layout.pieces.push_back(pieceOf(PieceKind::Closing));
    layout.allPieces = true;
  }
  layout.helpersWake.notify_all();
  layout.writerWake.notify_all();
}

// A helper's work, until no piece is left: the ranking, if no helper has
// taken it; a stretch of written bytes to send on to the disk; or the
// next piece no thread has taken, laid out into a free buffer and handed
// over.
void layPieces(void* state) {
  Layout& layout = *static_cast<Layout*>(state);
  ReportStream out = holdingStream();
  const auto unsynced = [&] { return layout.written - layout.syncing >= static_cast<off_t>(kReportBufferSize); };
  for (;;) {
    enum class Task { Rank, Sync, Lay } task = Task::Lay;
    Piece piece;
    std::size_t number = 0, buffer = 0;
    off_t from = 0, to = 0;
    {
      std::unique_lock<std::mutex> hold(layout.lock);
      layout.helpersWake.wait(hold, [&] {
        return layout.abandoned || !layout.rankingTaken || unsynced() ||
               (layout.next < layout.pieces.size() && !layout.freeBuffers.empty()) ||
               (layout.allPieces && layout.next >= layout.pieces.size());
      });
      if (layout.abandoned) return;
      if (!layout.rankingTaken) {
        layout.rankingTaken = true;
        task = Task::Rank;
      } else if (unsynced()) {
        task = Task::Sync;
        from = layout.syncing;
        to = layout.written;
        layout.syncing = to;
      } else if (layout.next >= layout.pieces.size()) {
        return;
      } else {
        number = layout.next++;
        piece = layout.pieces[number];
        buffer = layout.freeBuffers.back();
        layout.freeBuffers.pop_back();
      }
    }
    if (task == Task::Sync) {
      (void)::sync_file_range(layout.fd, from, to - from, SYNC_FILE_RANGE_WRITE);
      continue;
    }
    try {
      if (task == Task::Rank) {
        rankTheAreas(layout);
        continue;
      }
      out.buffer.swap(layout.buffers[buffer]);
      out.buffer.clear();
      layPiece(layout, piece, out);
      out.buffer.swap(layout.buffers[buffer]);
    } catch (...) {
      abandon(layout, std::current_exception());
      return;
    }
    {
      const std::lock_guard<std::mutex> hold(layout.lock);
      if (layout.readyBuffer.size() <= number) layout.readyBuffer.resize(number + 1, 0);
      layout.readyBuffer[number] = buffer + 1;
    }
    layout.writerWake.notify_one();
  }
}

// The module's work: each piece written after those before it as soon as
// it is laid out, as many at once as are ready; what is left of the
// writeback at the end is begun here.
void writePieces(Layout& layout, ReportStream& out) {
  std::vector<std::size_t> batch;
  std::vector<struct iovec> parts;
  for (std::size_t turn = 0;;) {
    batch.clear();
    {
      std::unique_lock<std::mutex> hold(layout.lock);
      const auto ready = [&] { return turn < layout.readyBuffer.size() && layout.readyBuffer[turn] != 0; };
      layout.writerWake.wait(hold, [&] {
        return layout.abandoned || ready() || (layout.allPieces && turn >= layout.pieces.size());
      });
      if (layout.abandoned || !ready()) break;
      for (std::size_t at = turn; at < layout.readyBuffer.size() && layout.readyBuffer[at] != 0; ++at) {
        batch.push_back(layout.readyBuffer[at] - 1);
      }
    }
    parts.clear();
    std::size_t bytes = 0;
    for (std::size_t buffer : batch) {
      std::string& piece = layout.buffers[buffer];
      if (!piece.empty()) parts.push_back({piece.data(), piece.size()});
      bytes += piece.size();
    }
    if (out.error == 0 && bytes > 0) {
      out.error = writeVectorAll(out.fd, parts, bytes);
      if (out.error == 0) out.written += static_cast<off_t>(bytes);
    }
    {
      const std::lock_guard<std::mutex> hold(layout.lock);
      for (std::size_t buffer : batch) layout.freeBuffers.push_back(buffer);
      layout.written = out.written;
    }
    turn += batch.size();
    layout.helpersWake.notify_all();
  }
  off_t from = 0;
  {
    const std::lock_guard<std::mutex> hold(layout.lock);
    from = layout.syncing;
    layout.syncing = out.written;
  }
  if (out.error == 0 && out.written > from) {
    (void)::sync_file_range(out.fd, from, out.written - from, SYNC_FILE_RANGE_WRITE);
  }
}

// The blocks' pieces: whole addresses, about kPieceLines lines each (an
// address takes its line, one a link, its total and a blank line).
void addBlockPieces(std::vector<Piece>& pieces, const ReportTally& tally) {
  Piece piece;
  piece.kind = PieceKind::Blocks;
  std::size_t lines = 0, link = 0;
  for (std::size_t address = 0; address < tally.addresses.size(); ++address) {
    const std::size_t first = link;
    while (link < tally.links.size() && tally.links[link].address == address) ++link;
    lines += link - first + 3;
    if (lines >= kPieceLines || address + 1 == tally.addresses.size()) {
      piece.to = address + 1;
      pieces.push_back(piece);
      piece.from = piece.to;
      piece.firstLink = link;
      lines = 0;
    }
  }
}

// The ranked areas' pieces: whole areas, about kPieceLines lines each.
void addAreaPieces(std::vector<Piece>& pieces, const AreaRanking& ranking) {
  Piece piece;
  piece.kind = PieceKind::Areas;
  std::size_t lines = 0;
  for (std::size_t rank = 0; rank < ranking.order.size(); ++rank) {
    const std::uint32_t area = ranking.order[rank];
    lines += 1 + (ranking.withLinks ? ranking.firstLink[area + 1] - ranking.firstLink[area] : 0);
    if (lines >= kPieceLines || rank + 1 == ranking.order.size()) {
      piece.to = rank + 1;
      pieces.push_back(piece);
      piece.from = piece.to;
      lines = 0;
    }
  }
}

}  // namespace

bool worthLayingOutSideBySide(ReportKind kind, const ReportTally& tally) {
  return kind == ReportKind::Detail && tally.records > 0 && tally.links.size() >= kSideBySideLinks &&
         helperProcessors() > 1;
}

void streamDetailReportSideBySide(ReportStream& out, const ReportTexts& texts, const std::string& filters,
                                  const ReportTally& tally, const std::string& madeAt, const std::string& damageNote,
                                  const ReportLines& beforeFooter, int threads) {
  const std::size_t helperCount = static_cast<std::size_t>(std::clamp(threads - 1, 0, kMostLayoutHelpers));
  // What the stream holds goes first; the pieces follow at the file's
  // position.
  flushStream(out);
  Layout layout;
  layout.texts = &texts;
  layout.filters = &filters;
  layout.tally = &tally;
  layout.madeAt = &madeAt;
  layout.damageNote = &damageNote;
  layout.beforeFooter = &beforeFooter;
  layout.fd = out.fd;
  layout.written = out.written;
  layout.syncing = out.written;
  layout.areaNames = areaNameCells(tally);
  layout.pieces.push_back(pieceOf(PieceKind::Opening));
  addBlockPieces(layout.pieces, tally);
  layout.pieces.push_back(pieceOf(PieceKind::Middle));
  // Two buffers a helper, one being laid out while the other waits for its
  // turn to be written; each of the room a piece's lines take at most (an
  // address or an area of many links takes more), reserved here, so that a
  // buffer does not grow twice as large as it needs while it is filled.
  layout.buffers.resize(2 * helperCount);
  for (std::size_t i = 0; i < layout.buffers.size(); ++i) {
    layout.buffers[i].reserve(kPieceLines * (kReportWidth + 1));
    layout.freeBuffers.push_back(i);
  }

  std::vector<HelperThread> helpers(helperCount);
  std::size_t started = 0;
  for (HelperThread& helper : helpers) started += startHelperThread(helper, layPieces, &layout) ? 1 : 0;
  if (started == 0) {
    streamReport(out, ReportKind::Detail, texts, filters, tally, madeAt, damageNote, beforeFooter);
    return;
  }
  try {
    writePieces(layout, out);
  } catch (...) {
    abandon(layout, nullptr);
    for (HelperThread& helper : helpers) joinHelperThread(helper);
    throw;
  }
  for (HelperThread& helper : helpers) joinHelperThread(helper);
  if (layout.failure) std::rethrow_exception(layout.failure);
}
