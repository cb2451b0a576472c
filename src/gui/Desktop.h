// Desktop: the choice between a desktop and a headless run, made before the gateway starts. A desktop
// run gets a QApplication; when no display can be opened the run is headless after all, on a plain
// QCoreApplication, so no widget is ever made.
#pragma once

#include <QCoreApplication>
#include <memory>

namespace zn {

// Makes the application object. headless in: what the command line and the environment ask for; out:
// whether the run is headless (also when the display could not be opened, which is said on stderr).
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool& headless);

}  // namespace zn
