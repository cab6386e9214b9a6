// Precompiled header of the test executables: the project's common Qt headers and Qt Test.
#pragma once
#ifdef __cplusplus
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include "pch.h"  // IWYU pragma: export
#endif
