// Fonts by name through fontconfig, with FreeType faces for outlines and HarfBuzz fonts for shaping.

#include <errno.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "platform/heap/ZelFile.h"
#include "platform/heap/ZelHeap.h"
#include "platform/text/ZelTextInternal.h"

namespace zeltext {

std::mutex &freeTypeMutex() {
  static auto *m = new std::mutex;  // never destroyed: fonts may be used while the process exits
  return *m;
}

FT_Library freeTypeLibrary() {
  static FT_Library library = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) {
      ZEL_LOG("FreeType could not be initialised");
      l = nullptr;
    }
    return l;
  }();
  return library;
}

const GlyphOutline &Face::outline(uint32_t id) const {
  {
    std::lock_guard<std::mutex> lock(outlinesMutex);
    auto found = outlines.find(id);
    if (found != outlines.end()) return *found->second;
  }
  auto *o = new GlyphOutline;
  {
    std::lock_guard<std::mutex> lock(freeTypeMutex());
    if (FT_Load_Glyph(ft, id, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
      const FT_Outline &src = ft->glyph->outline;
      if (src.n_points > 0 && src.n_contours > 0) {
        o->points.assign(src.points, src.points + src.n_points);
        o->tags.assign(src.tags, src.tags + src.n_points);
        o->contours.assign(src.contours, src.contours + src.n_contours);
        o->flags = src.flags & FT_OUTLINE_EVEN_ODD_FILL;
        FT_BBox box;
        FT_Outline copy = src;
        if (FT_Outline_Get_BBox(&copy, &box) == 0) {
          o->hasInk = box.xMax > box.xMin && box.yMax > box.yMin;
          o->xMin = box.xMin;
          o->yMin = box.yMin;
          o->xMax = box.xMax;
          o->yMax = box.yMax;
        }
      }
    }
  }
  std::lock_guard<std::mutex> lock(outlinesMutex);
  auto inserted = outlines.emplace(id, o);
  if (!inserted.second) delete o;  // another thread loaded it meanwhile
  return *inserted.first->second;
}

}  // namespace zeltext

namespace {

using zeltext::Face;

struct Match {
  std::string path;
  int index = 0;
};

struct Registry {
  std::mutex mutex;
  bool fontconfigReady = false;
  std::map<std::string, Face *> facesByName;   // the name asked for
  std::map<std::string, Face *> facesByFile;   // "path#index"
};

Registry &registry() {
  static auto *r = new Registry;  // never destroyed, like the faces it holds
  return *r;
}

bool matchOf(FcPattern *font, Match &out) {
  FcChar8 *file = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return false;
  int index = 0;
  if (FcPatternGetInteger(font, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
  out.path = reinterpret_cast<const char *>(file);
  out.index = index;
  return true;
}

// A scalable font whose `object` (postscriptname, fullname) equals the name exactly.
bool listExact(const char *object, const char *name, Match &out) {
  FcPattern *pattern = FcPatternCreate();
  FcPatternAddString(pattern, object, reinterpret_cast<const FcChar8 *>(name));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcObjectSet *objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  FcFontSet *set = FcFontList(nullptr, pattern, objects);
  bool found = false;
  if (set) {
    for (int i = 0; i < set->nfont && !found; ++i) found = matchOf(set->fonts[i], out);
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return found;
}

// fontconfig's best match for the name as a family, after its substitutions (so an unknown family falls
// back to the configured default). A PostScript-style "Family-Style" name also offers its family and
// style parts.
bool matchFamily(const char *name, Match &out) {
  FcPattern *pattern = FcPatternCreate();
  std::string family = name && *name ? name : "sans-serif";
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
  size_t dash = family.find('-');
  if (dash != std::string::npos && dash > 0 && dash + 1 < family.size()) {
    std::string base = family.substr(0, dash), style = family.substr(dash + 1);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(base.c_str()));
    FcPatternAddString(pattern, FC_STYLE, reinterpret_cast<const FcChar8 *>(style.c_str()));
  }
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern *font = FcFontMatch(nullptr, pattern, &result);
  bool found = font && result == FcResultMatch && matchOf(font, out);
  if (font) FcPatternDestroy(font);
  FcPatternDestroy(pattern);
  return found;
}

// The font file, read for good (faces are never closed). Read, not mapped: another process of the user can
// cut a font file among the user's fonts short, and a mapping's page past the new end is a SIGBUS when
// FreeType or HarfBuzz touches it. Opened without blocking and kept only when it is a regular file, so that
// a FIFO or a device among the user's fonts cannot hang text rendering.
bool readFontFile(const std::string &path, const FT_Byte **data, size_t *size) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  FT_Byte *bytes = nullptr;
  bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= INT32_MAX &&
              (bytes = static_cast<FT_Byte *>(malloc(static_cast<size_t>(st.st_size)))) &&
              ZelFile_readAt(fd, bytes, static_cast<size_t>(st.st_size), 0);
  close(fd);
  if (!read) {
    free(bytes);
    return false;
  }
  *data = bytes;
  *size = static_cast<size_t>(st.st_size);
  return true;
}

// Under the registry's lock: the face of the file, opened once.
Face *openFace(Registry &r, const Match &m) {
  std::string key = m.path + "#" + std::to_string(m.index);
  auto found = r.facesByFile.find(key);
  if (found != r.facesByFile.end()) return found->second;
  FT_Library library = zeltext::freeTypeLibrary();
  if (!library) return nullptr;
  const FT_Byte *data = nullptr;
  size_t size = 0;
  if (!readFontFile(m.path, &data, &size)) return nullptr;
  FT_Face ft = nullptr;
  {
    std::lock_guard<std::mutex> lock(zeltext::freeTypeMutex());
    if (FT_New_Memory_Face(library, data, static_cast<FT_Long>(size), m.index, &ft) != 0 || !FT_IS_SCALABLE(ft)) {
      if (ft) FT_Done_Face(ft);
      ft = nullptr;
    }
  }
  if (!ft) {
    free(const_cast<FT_Byte *>(data));
    return nullptr;
  }
  hb_blob_t *blob = hb_blob_create(reinterpret_cast<const char *>(data), static_cast<unsigned>(size),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t *hbFace = hb_face_create(blob, static_cast<unsigned>(m.index));
  hb_blob_destroy(blob);
  auto *face = new Face;
  face->path = m.path;
  face->index = m.index;
  face->family = ft->family_name ? ft->family_name : "";
  face->ft = ft;
  face->hb = hb_font_create(hbFace);
  hb_face_destroy(hbFace);
  face->unitsPerEm = ft->units_per_EM > 0 ? ft->units_per_EM : 1000;
  hb_font_set_scale(face->hb, static_cast<int>(face->unitsPerEm), static_cast<int>(face->unitsPerEm));
  hb_font_make_immutable(face->hb);
  face->ascender = ft->ascender;
  face->descender = ft->descender;
  face->height = ft->height;
  face->underlinePosition = ft->underline_position;
  face->underlineThickness = ft->underline_thickness > 0 ? ft->underline_thickness : face->unitsPerEm / 20;
  r.facesByFile.emplace(key, face);
  return face;
}

Face *faceNamed(const char *name) {
  Registry &r = registry();
  std::string key = name ? name : "";
  std::lock_guard<std::mutex> lock(r.mutex);
  auto found = r.facesByName.find(key);
  if (found != r.facesByName.end()) return found->second;
  if (!r.fontconfigReady) {
    if (!FcInit()) {
      ZEL_LOG("fontconfig could not be initialised");
      return nullptr;
    }
    r.fontconfigReady = true;
  }
  Match m;
  Face *face = nullptr;
  if (!key.empty() && (listExact(FC_POSTSCRIPT_NAME, key.c_str(), m) || listExact(FC_FULLNAME, key.c_str(), m)))
    face = openFace(r, m);
  if (!face && matchFamily(key.c_str(), m)) face = openFace(r, m);
  if (!face && matchFamily(nullptr, m)) face = openFace(r, m);
  if (!face) {
    ZEL_LOG("no font found for \"%s\"", key.c_str());
    return nullptr;
  }
  r.facesByName.emplace(key, face);
  return face;
}

}  // namespace

extern "C" ZelTextFont ZelTextFont_create(const char *name, double pixelSize) {
  Face *face = faceNamed(name);
  if (!face) return nullptr;
  auto *font = new ZelTextFontObject;
  font->face = face;
  font->size = std::isfinite(pixelSize) && pixelSize > 0 ? pixelSize : 0;
  return font;
}

extern "C" void ZelTextFont_release(ZelTextFont font) {
  if (font && font->references.fetch_sub(1) == 1) delete font;
}

extern "C" double ZelTextFont_getSize(ZelTextFont font) { return font ? font->size : 0; }
extern "C" double ZelTextFont_getAscent(ZelTextFont font) { return font ? font->face->ascender * font->scale() : 0; }
extern "C" double ZelTextFont_getDescent(ZelTextFont font) {
  return font ? -font->face->descender * font->scale() : 0;
}
extern "C" double ZelTextFont_getLeading(ZelTextFont font) {
  if (!font) return 0;
  double gap = font->face->height - (font->face->ascender - font->face->descender);
  return gap > 0 ? gap * font->scale() : 0;
}
extern "C" const char *ZelTextFont_getFamilyName(ZelTextFont font) { return font ? font->face->family.c_str() : ""; }
extern "C" const char *ZelTextFont_getFilePath(ZelTextFont font) { return font ? font->face->path.c_str() : ""; }
