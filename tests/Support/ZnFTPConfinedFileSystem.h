#pragma once
// The confined FTP file system of the examples (one directory, no symbolic link followed),
// shared with the FTP server tests so that they check the very class the example ships.

#include "../../examples/FTPConfinedFileSystem.h"
