/*
 * Moves the eleven setup boxes between the ini file and the dialog. LoadSetupBoxes reads each key
 * with its default. SaveSetupBoxes writes them all back, flushes the file, re-reads the settings
 * and reopens the line when its port or address changed. SetupForm wraps these with loaded_, so
 * Form_Load fills the boxes once per opening and Form_Unload saves once per closing; done() closes
 * the dialog first and then saves.
 */
#include "gui/SetupForm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "base/Text.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "process/Trap.h"
#include "valves/ValveNetwork.h"

namespace zn {

const std::array<const char*, kSetupBoxCount>& SetupLabels() {
    static const std::array<const char*, kSetupBoxCount> labels = {
        "ZonvelNet Comm Port", "Comm IP",     "HTTP Server Port", "Debug",
        "Background Color",    "Style Sheet", "xAP UID",          "Show Setup",
        "Show Input Links",    "Show EPROM",  "Show Only Used"};
    return labels;
}

SetupBoxes LoadSetupBoxes(IniCache& ini) {
    SetupBoxes boxes;
    for (std::size_t i = 0; i < kSetupBoxCount; ++i)
        boxes[i] = ini.GetIniSetting(kSettingsSection, SettingKeys()[i], SettingDefaults()[i], kZonvelIni);
    return boxes;
}

void SaveSetupBoxes(const SetupBoxes& boxes, IniCache& ini, Settings& settings, ValveNetwork* valves,
                    bool exiting) {
    // Compared as the settings read them (double quotes removed), so a quoted value is no change.
    const bool lineMoved =
        RemoveChar(boxes[0], '"') != settings.ZonvelPort || RemoveChar(boxes[1], '"') != settings.SerialIP;
    const bool reopen = lineMoved && valves && !exiting;
    // The line closes before the new values are saved and reopens only after InitIniKeys, so
    // ReopenLink works from the new port and address.
    if (reopen) valves->Link.CloseLink();
    for (std::size_t i = 0; i < kSetupBoxCount; ++i)
        ini.SaveIniSetting(kSettingsSection, SettingKeys()[i], boxes[i], kZonvelIni);
    ini.FlushIniCache();
    settings.InitIniKeys();
    if (reopen) valves->ReopenLink();
}

SetupForm::SetupForm(IniCache& ini, Settings& settings, ValveNetwork* valves, const bool& exiting, Log& log,
                     QWidget* parent)
    : QDialog(parent), ini_(ini), settings_(settings), valves_(valves), exiting_(exiting), log_(log) {
    setWindowTitle(QStringLiteral("Zonvel Net Setup"));
    auto* form = new QFormLayout;
    for (std::size_t i = 0; i < kSetupBoxCount; ++i) {
        aIni[i] = new QLineEdit(this);
        aIni[i]->setObjectName(QStringLiteral("aIni%1").arg(i));
        aIni[i]->setMinimumWidth(220);
        form->addRow(QString::fromLatin1(SetupLabels()[i]), aIni[i]);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void SetupForm::Form_Load() {
    // Opening an already open dialog again keeps the user's unsaved edits.
    if (loaded_) return;
    const SetupBoxes boxes = LoadSetupBoxes(ini_);
    for (std::size_t i = 0; i < kSetupBoxCount; ++i) aIni[i]->setText(QString::fromLatin1(boxes[i].c_str()));
    aIni[0]->setFocus();
    loaded_ = true;
}

SetupBoxes SetupForm::Boxes() const {
    SetupBoxes boxes;
    for (std::size_t i = 0; i < kSetupBoxCount; ++i) boxes[i] = aIni[i]->text().toLatin1().toStdString();
    return boxes;
}

void SetupForm::Form_Unload() {
    if (!loaded_) return;
    // Cleared before saving, so a second done() during the save's nested event loop returns at
    // once.
    loaded_ = false;
    SaveSetupBoxes(Boxes(), ini_, settings_, valves_, exiting_);
}

void SetupForm::done(int result) {
    // The dialog goes at once; reopening a bridge connection below may wait several seconds.
    QDialog::done(result);
    Trap(log_, "SetupForm Form_Unload ", [this] { Form_Unload(); });
}

}  // namespace zn
