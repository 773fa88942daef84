#include "testlib/nasm_programs.h"

#include <sys/stat.h>

namespace corvelan::testing {

namespace {
// What every program begins with, as a library's start-up module would be:
// segments, memory given back to DOS, the command tail, then main, whose AL
// is the exit code. Nothing in it depends on the program's size.
const char* const StartUp = R"(bits 16
org 100h
start:  cld
        mov ax, cs
        mov ds, ax
        mov es, ax
        call shrink_memory
        call read_tail
        call main
        mov ah, 4Ch
        int 21h
shrink_memory:
        mov bx, sp
        mov cl, 4
        shr bx, cl
        inc bx
        mov ah, 4Ah
        int 21h
        ret
read_tail:
        mov si, 80h
        xor cx, cx
        mov cl, [si]
        inc si
        mov [tail_len], cx
        mov [tail_ptr], si
        ret
tail_len: dw 0
tail_ptr: dw 0
)";

// The family's own code in the order a compiler lays out a C file: the
// functions first, main last, so that what differs (the constant, the
// string, the extra function) moves main and the data, not the checksum.
const char* const FamilySource = R"(%include "startup.inc"
checksum:
        mov bx, 5381
        jcxz .done
.next:  mov dx, bx
        shl bx, 5
        add bx, dx
        lodsb
        xor ah, ah
        add bx, ax
        loop .next
.done:  mov ax, bx
        ret
%ifdef EXTRA
extra:  mov ax, [result]
        imul ax, ax, 3
        inc ax
        mov [result], ax
        ret
%endif
main:   push bp
        mov bp, sp
        mov si, [tail_ptr]
        mov cx, [tail_len]
        call checksum
        add ax, K
        mov [result], ax
        mov dx, message
        mov ah, 09h
        int 21h
%ifdef EXTRA
        call extra
%endif
        mov al, [result]
        and al, 3
        pop bp
        ret
result: dw 0
message: db MSG, 13, 10, '$'
)";

// Each member's differences from the first.
const char* const FamilyDefines[][3] = {
    {"-DK=7", "-DMSG='family'", ""},         {"-DK=9", "-DMSG='family'", ""},
    {"-DK=7", "-DMSG='other'", ""},          {"-DK=7", "-DMSG='family'", "-DEXTRA"},
    {"-DK=11", "-DMSG='family'", "-DEXTRA"}, {"-DK=3", "-DMSG='x'", ""},
};

constexpr int GoodwareCount = 20;

// Program `n` of the goodware: its own loop over the command tail, its own
// constants and text.
std::string GoodwareSource(int n) {
  const std::string id = std::to_string(n);
  const std::string step =
      n % 2 != 0 ? "        add ah, al\n        rol ax, " + std::to_string(n % 7 + 1) + "\n"
                 : "        xor ah, al\n        imul ax, ax, " + std::to_string(n + 3) + "\n";
  return "%include \"startup.inc\"\nmain:   mov si, [tail_ptr]\n        mov cx, [tail_len]\n"
         "        mov ax, " +
         id + "\n        jcxz .out\n.loop:  lodsb\n" + step +
         "        loop .loop\n.out:   mov [value], ax\n        mov dx, text\n"
         "        mov ah, 09h\n        int 21h\n        mov al, [value]\n        ret\n"
         "value:  dw 0\ntext:   db 'g" +
         id + "', 13, 10, '$'\n";
}

std::string Assemble(const TempDir& dir, const std::vector<std::string>& defines,
                     const std::string& source, const std::string& com) {
  std::vector<std::string> argv = {"nasm", "-f", "bin", "-I", dir.path() + "/"};
  for (const std::string& define : defines) {
    if (!define.empty()) argv.push_back(define);
  }
  argv.insert(argv.end(), {"-o", com, source});
  const BinaryResult built = RunTool(argv);
  return built.exitCode == 0 ? std::string() : "nasm: " + built.err;
}
}  // namespace

FamilyPrograms BuildNasmPrograms(const TempDir& dir) {
  FamilyPrograms programs;
  if (!OnPath("nasm")) {
    programs.error = "nasm is not installed";
    return programs;
  }
  dir.write("startup.inc", StartUp);
  dir.write("family.asm", FamilySource);
  programs.familyDirectory = dir / "family";
  ::mkdir(programs.familyDirectory.c_str(), 0755);
  for (std::size_t i = 0; i < std::size(FamilyDefines); ++i) {
    const std::string com = programs.familyDirectory + "/F" + std::to_string(i + 1) + ".COM";
    const auto& defines = FamilyDefines[i];
    programs.error = Assemble(dir, {defines[0], defines[1], defines[2]}, dir / "family.asm", com);
    if (!programs.error.empty()) return programs;
    programs.family.push_back(com);
  }
  programs.goodware = dir / "goodware";
  ::mkdir(programs.goodware.c_str(), 0755);
  for (int n = 1; n <= GoodwareCount; ++n) {
    const std::string name = "g" + std::to_string(n);
    dir.write(name + ".asm", GoodwareSource(n));
    programs.error = Assemble(dir, {}, dir / (name + ".asm"),
                              programs.goodware + "/G" + std::to_string(n) + ".COM");
    if (!programs.error.empty()) return programs;
  }
  return programs;
}

}  // namespace corvelan::testing
