#pragma once
// Plugs the libraries' file operations into the catalogue's seams: the movie hash,
// the file item that wraps a file, and the file constructors for file and remote
// URLs. Called once at the top of start-up (the application and the command-line
// tools), from the main thread.

void registerLibrariesServices();
