#pragma once
// Sequence: the ordered frame files a source node offers (folders expanded), or the
// frames of one SER file, with a display name, an identity hash and the frame size,
// color planes and value scale locked by the first frame loaded or settled from all
// of them; the value scale is judged for the frames together, not frame by frame.
//
// The paths are fixed at construction; the identity, the locks and the judgements change
// under its own mutex (the identity is atomic): readers on several threads may share
// one sequence. The identity covers the files' names, sizes and modification times as
// the sequence last read them (at construction and at each refresh), so files written
// since give another identity once it is refreshed. A change that keeps all three (a
// copy keeping times, a rewrite given its old time back) keeps it: what files hold is
// the stacker's to compare (inputStamps).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fileIO/valueScale.h"

namespace kelvo {

class SerFile;

// The identity of a sequence of these files and frame count: each file's name (its last
// component), size and modification time as they are on disk now (a missing file counts
// as empty), in order, then the count. The folders do not count: the same files reached
// by a relative path, through a link or in a folder moved whole keep their identity.
uint64_t sequenceIdentity(const std::vector<std::string>& paths, int count);
// The identity caches written before the folders were left out hold: each of `names`
// whole, as it was written, with the size and modification time of the file at the
// same place in `files` as it is now, then the count. 0 unless there are as many names
// as files.
uint64_t spelledSequenceIdentity(const std::vector<std::string>& names, const std::vector<std::string>& files,
                                 int count);

class Sequence {
public:
  // Paths as collectFramePaths takes them. A lone SER file becomes a SER sequence of
  // its frames. Throws collectFramePaths' and the SER reader's failures, and error_t
  // "'%s' is not a single-frame image" for a SER file among other frames.
  explicit Sequence(const std::vector<std::string>& inputs);
  ~Sequence();
  Sequence(const Sequence&) = delete;
  Sequence& operator=(const Sequence&) = delete;

  // The SER file's frame count for a SER sequence, else the number of paths.
  int count() const;
  // The file of frame i (the SER file for every frame of a SER sequence). Throws
  // error_t "frame index %d is out of range".
  const std::string& path(int i) const;

  // False until a frame's size was locked; then true with that size.
  bool dimensions(int& width, int& height) const;
  // The first call locks the size; another size later throws error_t
  // "sequence size mismatch at '%s' (%dx%d) expected (%dx%d)".
  void lockSize(int width, int height, const std::string& path);
  // False until a frame's color planes (colorPlanes) were locked; then true with them.
  bool planes(int& planes) const;
  // The first call locks the color planes: grey and color frames cannot be stacked
  // together. Another count later throws error_t "sequence channel mismatch at '%s'
  // (%s) expected (%s)" with the path and both counts as colorPlanesText gives them.
  void lockPlanes(int planes, const std::string& path);
  // False until a frame's value scale was locked; then true with it.
  bool valueScale(ValueScale& scale) const;
  // The scale frame `index`, read from `path` with `evidence`, takes; frames in 0-1 and
  // in camera units cannot be stacked together. A settled sequence gives the scale its
  // judgement gave the frame (its evidence counts only for a frame the survey could not
  // read); otherwise the frames loaded so far are judged together (judgeScales). The
  // first known scale locks; a lock that rests on weak evidence alone gives way to
  // another scale, any other lock throws error_t "sequence value scale mismatch at
  // '%s' (%s) expected (%s)" with the path and both scales as valueScaleText gives
  // them. A frame of no scale (no finite value) passes as Unknown.
  ValueScale judgeScale(int index, const ScaleEvidence& evidence, const std::string& path);
  // True, with what the frame's file told the survey as judged with the other frames
  // (judgeScales), once the frame's scale was settled (settleShape, settleScales): its
  // load need not read its values for it again.
  bool settledEvidence(int index, ScaleEvidence& evidence) const;
  // Locks the size and color planes most frames share, read from the files
  // (readFrameShape), in place of any an earlier load locked: whichever frame sorts or
  // loads first, a frame of another size or planes then fails alone. Among shapes
  // shared by equally many frames the larger size wins, then the more planes. Then
  // settles the value scale as settleScales does, locking the scale most frames of
  // that shape take. Files that cannot be read count for nothing; without any,
  // nothing changes. Surveys once per sequence; a SER sequence's frames share one
  // shape and scale. Once `cancel` (may be null) is set the survey stops and settles
  // nothing.
  void settleShape(const std::atomic<bool>* cancel = nullptr);
  // Judges the value scale of all frames together from their files' evidence
  // (judgeScales) and locks the scale most of them take, 0-1 on a tie, without
  // touching the size and planes: a frame whose judged scale differs then fails alone.
  // Cancelled as settleShape is.
  void settleScales(const std::atomic<bool>* cancel = nullptr);

  // Reads the files' sizes and modification times again. When they give another
  // identity, the sequence takes it and forgets the size, color planes and value scale
  // its frames locked or settled, so that files written since (re-binned lights,
  // another night) are surveyed and judged anew; true then. A reader loading meanwhile
  // locks them again from its next frame. A SER sequence keeps its identity: its frames
  // are read with the header of its file as it was opened (serChanged).
  bool refresh();
  // True for a SER sequence whose file has another size or modification time than when
  // it was opened: its frames must be opened again, not read with the old header.
  bool serChanged() const;

  const std::vector<std::string>& paths() const { return paths_; }
  // The last component of the folder all frames share; empty when there is none.
  const std::string& name() const { return name_; }
  uint64_t identity() const { return identity_.load(); }
  // The open SER file of a SER sequence, else null.
  const SerFile* ser() const { return ser_.get(); }

private:
  std::vector<std::string> paths_;
  std::string name_;
  std::atomic<uint64_t> identity_{0};
  std::unique_ptr<SerFile> ser_;

  // Under the mutex: judges the surveyed frames together and locks the scale most of
  // the frames `counted` marks take, 0-1 on a tie; no lock without any known.
  void lockJudgedScales(const std::vector<ScaleEvidence>& surveyed, const std::vector<bool>& counted);

  mutable std::mutex shapeMutex_;
  bool sizeLocked_ = false;
  bool planesLocked_ = false;
  bool scaleLocked_ = false;
  bool scaleFirm_ = false;  // the locked scale rests on decisive evidence or a settled judgement
  bool shapeSettled_ = false;
  bool scalesSettled_ = false;
  std::vector<ScaleEvidence> judged_;  // settled: what each frame's file told, as judged with the others
  std::map<int, ScaleEvidence> seen_;  // not settled: the evidence of each frame loaded
  int32_t lockedWidth_ = 0;
  int32_t lockedHeight_ = 0;
  int32_t lockedPlanes_ = 0;
  ValueScale lockedScale_ = ValueScale::Unknown;
};

}  // namespace kelvo
