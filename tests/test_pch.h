// Precompiled header of the test executables: the project's common Qt headers and Qt Test.
#pragma once
#ifdef __cplusplus
#include "pch.h"  // IWYU pragma: export
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#endif
