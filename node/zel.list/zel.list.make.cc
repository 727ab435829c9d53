#include "node/zel.list/zel.list.make.h"
#include "node/zel.list/zel.list.make.ZelLayer.h"

#include <initializer_list>

// The port descriptions the class carries for tools; nothing here reads them.
#ifdef __clang__
#define ZEL_ANNOTATE(...) __attribute__((__VA_ARGS__))
#else
#define ZEL_ANNOTATE(...)
#endif
#define ZEL_ITEM(T) ZEL_ANNOTATE(annotate("zelInputData"), annotate("zelType:" #T), annotate("zelDetails:{}"))
#define ZEL_ITEM_EVENT(N) ZEL_ANNOTATE(annotate("zelInputEvent"), annotate("zelDetails:{\"data\":\"" #N "\"}"))
#define ZEL_LIST(T) \
  ZEL_ANNOTATE(annotate("zelOutputData"), annotate("zelType:ZelList_" #T), annotate("zelDetails:{}"))
#define ZEL_LIST_EVENT ZEL_ANNOTATE(annotate("zelOutputEvent"), annotate("zelDetails:{\"data\":\"list\"}"))

namespace {
template <class T, class List>
List make(List (*create)(), void (*append)(List, T), std::initializer_list<T> items) {
  List list = create();
  for (T item : items) append(list, item);  // missing items too: the list keeps their places
  return list;
}
}  // namespace

// Always a new list: the caller retains it and releases the one it replaces. The item event flags and
// the list's event are the caller's business.
#define ZEL_LIST_MAKE_DEFINE_2(T)                                                                          \
  extern "C" void zel_list_make_2_##T##__nodeEvent(ZEL_ITEM(T) T item1, ZEL_ITEM_EVENT(1) bool,            \
                                                   ZEL_ITEM(T) T item2, ZEL_ITEM_EVENT(2) bool,            \
                                                   ZEL_LIST(T) ZelList_##T *list, ZEL_LIST_EVENT bool *) { \
    *list = make<T, ZelList_##T>(ZelListCreate_##T, ZelListAppendValue_##T, {item1, item2});               \
  }
#define ZEL_LIST_MAKE_DEFINE_4(T)                                                                          \
  extern "C" void zel_list_make_4_##T##__nodeEvent(                                                        \
      ZEL_ITEM(T) T item1, ZEL_ITEM_EVENT(1) bool, ZEL_ITEM(T) T item2, ZEL_ITEM_EVENT(2) bool,            \
      ZEL_ITEM(T) T item3, ZEL_ITEM_EVENT(3) bool, ZEL_ITEM(T) T item4, ZEL_ITEM_EVENT(4) bool,            \
      ZEL_LIST(T) ZelList_##T *list, ZEL_LIST_EVENT bool *) {                                              \
    *list = make<T, ZelList_##T>(ZelListCreate_##T, ZelListAppendValue_##T, {item1, item2, item3, item4}); \
  }
#define ZEL_LIST_MAKE_DEFINE(N, T)                               \
  const char *zel_list_make_##N##_##T##__moduleDetails = "{}"; \
  ZEL_LIST_MAKE_DEFINE_##N(T)

ZEL_LIST_MAKE_TYPES(ZEL_LIST_MAKE_DEFINE)
ZEL_LIST_MAKE_DEFINE(2, ZelLayer)
