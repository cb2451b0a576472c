// TrayPictures: the two pictures of the main window, drawn here: Image1, the tray icon (a valve with
// its spray), and Image2, the same valve at rest, the picture of the gateway's own windows.
#pragma once

#include <QPixmap>

namespace zn {

QPixmap DrawImage1();
QPixmap DrawImage2();

}  // namespace zn
