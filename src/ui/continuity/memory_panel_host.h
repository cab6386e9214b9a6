#pragma once
// What the sections of the book-memory panel read and how they change the memory: the panel
// holds the one copy, saves every change at once and refreshes every section after it.
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

#include "logic/continuity/memory.h"

namespace penvale {

class AppContext;
struct ThemeColors;

class MemoryPanelHost {
 public:
  virtual ~MemoryPanelHost() = default;
  virtual AppContext& ctx() = 0;
  virtual QString workId() const = 0;
  virtual bool script() const = 0;
  /// All chapters of the work in reading order (a chapter's number is its position from 1).
  virtual const QList<continuity::MemChapter>& chapters() const = 0;
  virtual const continuity::BookMemory& memory() const = 0;
  /// Changes the memory, saves it and refreshes every section; false when the save failed
  /// (the change is kept for this session).
  virtual bool changeMemory(const std::function<void(continuity::BookMemory&)>& change) = 0;
  /// Reads the memory again from the store (a run saved it) and refreshes every section.
  virtual void reloadMemory() = 0;
  /// Empty when the model profile is ready, else its status.
  virtual QString modelNotReady() const = 0;
  /// One build or verification at a time: sections disable their run buttons while busy.
  virtual bool busy() const = 0;
  virtual void setBusy(bool busy) = 0;
  virtual const ThemeColors& colors() const = 0;
};

/// One section of the panel below the build area.
class MemorySection : public QWidget {
  Q_OBJECT
 public:
  MemorySection(MemoryPanelHost& host, QWidget* parent) : QWidget(parent), host_(host) {}
  /// Rebuilds what it shows from the host.
  virtual void refresh() = 0;
  /// The panel was shown with a built memory (the consistency check runs by itself once).
  virtual void shown() {}

 protected:
  MemoryPanelHost& host_;
};

}  // namespace penvale
