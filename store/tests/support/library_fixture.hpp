// A small library on disk for the library tests: two books, "aa" with
// lessons 01 and 02 and "bb" with 01, in the shipped library's format.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace praxilune::testing {

// Creates any missing parent folders first, so a book's files can be written before its folder
// exists; binary mode keeps the text's bytes unchanged.
inline void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline std::string lessonJson(const std::string& id, const std::string& title, int sentences,
                              int firstNumber = 1) {
    std::string text = "{\n  \"id\": \"" + id + "\",\n  \"title\": \"" + title +
                       "\",\n  \"topic\": \"a scene\",\n  \"sentences\": [\n";
    for (int i = 0; i < sentences; ++i) {
        char number[8];
        // "%02d" pads to two digits, so numbers 1 to 9 become "01" to "09"; 8 bytes leave room for
        // larger numbers.
        std::snprintf(number, sizeof number, "%02d", firstNumber + i);
        text += std::string("    {\"id\": \"") + id + "-" + number + "\", \"text\": \"Line " +
                number + " of " + id + ".\", \"translation\": \"第" + number + "句。\"}" +
                (i + 1 < sentences ? ",\n" : "\n");
    }
    return text + "  ]\n}\n";
}

inline void writeLibrary(const std::filesystem::path& folder, int edition = 1) {
    writeFile(folder / "library.json", "{\"format\": 1, \"edition\": " + std::to_string(edition) +
                                           ", \"books\": [\"aa\", \"bb\"]}\n");
    for (const char* book : {"aa", "bb"}) {
        writeFile(folder / book / "book.json",
                  std::string("{\"id\": \"") + book + "\", \"title\": \"书" + book +
                      "\", \"level\": \"A1\", \"description\": \"简介\"}");
        writeFile(folder / book / "words.txt", "");
    }
    writeFile(folder / "aa" / "01.json", lessonJson("aa-01", "问路", 3));
    writeFile(folder / "aa" / "02.json", lessonJson("aa-02", "买票", 2));
    writeFile(folder / "bb" / "01.json", lessonJson("bb-01", "天气", 2));
}

}  // namespace praxilune::testing
