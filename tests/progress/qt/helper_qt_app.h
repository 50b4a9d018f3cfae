// The Qt application of a test program, on the offscreen platform.
#pragma once
#include <QString>

// A path under the build folder (WK_BUILD_DIR, else the working folder).
QString BuildFilePath(const QString& Name);
