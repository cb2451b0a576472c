// SetupForm: the setup dialog "Zonvel Net Setup": eleven boxes, box i editing setting key i. Opening
// shows the file's values; closing (there is no cancel) saves every box, writes the file, re-reads the
// settings and, when the line's port or bridge address changed, opens the line again there.
#pragma once

#include <QDialog>
#include <array>
#include <cstddef>
#include <string>

class QLineEdit;

namespace zn {

class IniCache;
class Log;
class Settings;
class ValveNetwork;

inline constexpr std::size_t kSetupBoxCount = 11;
using SetupBoxes = std::array<std::string, kSetupBoxCount>;

// The label of each box; box i edits SettingKeys()[i].
const std::array<const char*, kSetupBoxCount>& SetupLabels();

// Opening: each box holds its key's value in tvxXapZonvelNet.ini, else the key's setup default.
SetupBoxes LoadSetupBoxes(IniCache& ini);

// Closing: every box is saved under its key, the file written and the settings read again. A changed
// port or bridge address closes the line first and opens it on the new one after the settings are in
// force (not while the program ends); over a bridge that runs a nested event loop. valves may be null (no
// valve network).
void SaveSetupBoxes(const SetupBoxes& boxes, IniCache& ini, Settings& settings, ValveNetwork* valves,
                    bool exiting);

class SetupForm final : public QDialog {
    Q_OBJECT
  public:
    // A failure while the closed dialog saves is logged under "SetupForm Form_Unload ".
    SetupForm(IniCache& ini, Settings& settings, ValveNetwork* valves, const bool& exiting, Log& log,
              QWidget* parent = nullptr);

    // Fills the boxes; does nothing while the dialog is loaded (open).
    void Form_Load();
    // Saves the boxes as SaveSetupBoxes says; does nothing unless loaded.
    void Form_Unload();
    bool Loaded() const { return loaded_; }
    SetupBoxes Boxes() const;

    std::array<QLineEdit*, kSetupBoxCount> aIni{};

    // Every way of closing (the Close button, Escape, the window's close box) ends here. Runs a nested
    // event loop when a changed port reopens a bridge connection.
    void done(int result) override;

  private:
    IniCache& ini_;
    Settings& settings_;
    ValveNetwork* valves_;
    const bool& exiting_;
    Log& log_;
    bool loaded_ = false;
};

}  // namespace zn
