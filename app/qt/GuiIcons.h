// The program's pictures: the small images of tree, list and log (by the image index
// the nodes give), the toolbar pictures, the busy animation and the program icon.
#pragma once
#include <QIcon>
#include <QPixmap>

// The image of a tree or list item for a node's image index.
QIcon NodeIcon(int imageIndex);
// The log entry kinds: 0 error, 1 warning, 2 information.
QIcon LogIcon(int kind);
// A toolbar picture by name ("quickscan", "superscan", "stop", "recover", "image",
// "properties", "about").
QIcon ToolIcon(const char *name);
// Frame 1 to 5 of the busy animation of the status bar.
QPixmap BusyFrame(int frame);
QIcon ProgramIcon();
QPixmap SplashPicture();
