#pragma once
// Alerts and yes/no questions; the window shows dialogs, tests answer from a script.
#include <QString>

namespace penvale {

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual void alert(const QString& text) = 0;
  virtual bool confirm(const QString& text) = 0;
};

}  // namespace penvale
