// Placeholder so the program links until kinds and entry points land; delete it then.
#include "exe/dos_entry.h"
#include "exe/kind_detection.h"
#include "exe/ne_entry.h"
#include "exe/pe_entry.h"
#include "exe/pe_object_table.h"
namespace corvelan {
std::string_view KindName(ExeKind) { return "normal file"; }
void CheckKind(Run&, int, ExeKind) {}
void DetectKinds(Run&) {}
std::uint32_t DosHeaderBytes(const MzHeaderBytes&) { return 0; }
std::int32_t DosEntryOffset(const MzHeaderBytes&) { return 0; }
std::int32_t DosEntryPoint(Run&, int) { return 0; }
// The position comes back unchanged, so the caller goes on with the one it had.
std::int32_t AdjustIp(Run&, int, std::int32_t position) { return position; }
std::int32_t NeEntryPoint(Run&, int) { return 0; }
std::int32_t PeEntryPoint(Run&, int) { return 0; }
// Allocates nothing: ObjectCount and TableSize keep their initial 0 and Table stays empty, in
// keeping with the null from findObject.
void PEObjectTableHandler::init(std::uint8_t) {}
void PEObjectTableHandler::readTable(TCVLFile&, std::int32_t) {}
const PEObjectEntry* PEObjectTableHandler::findObject(std::int32_t) const { return nullptr; }
// Maps one to one: RVA 1000h becomes file offset 1000h, whatever the objects are.
std::int32_t PEObjectTableHandler::rvaToOffset(std::int32_t rva) const { return rva; }
void PEObjectTableHandler::done() {}
}  // namespace corvelan
