// Saves the default settings the way the main window does on closing, after moving the current
// directory to the folder given as the first argument, the way a batch does. Prints the path.

#include "batch/ImageSetup.h"
#include "platform/FileSystem.h"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    try {
        if (argc > 1)
            SetCurrentDir(argv[1]);
        const std::string path = ImageSetupPath();
        SaveImageSetup(path, TImageSetup{});
        std::cout << path << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
