#include "ScriptEngine.h"

#include <memory>

#include "duktape.h"

namespace standin {

namespace {

struct HeapDeleter {
  void operator()(duk_context* ctx) const { duk_destroy_heap(ctx); }
};

std::string TopAsText(duk_context* ctx) {
  duk_size_t length = 0;
  const char* text = duk_safe_to_lstring(ctx, -1, &length);
  return std::string(text, length);
}

}  // namespace

bool EvaluateScript(const std::string& companion, const std::string& text, std::string* answer,
                    std::string* error) {
  std::unique_ptr<duk_context, HeapDeleter> heap(duk_create_heap_default());
  duk_context* ctx = heap.get();
  if (!ctx) {
    if (error) *error = "cannot create a script engine";
    return false;
  }
  if (!companion.empty()) {
    if (duk_peval_lstring(ctx, companion.data(), companion.size()) != 0) {
      if (error) *error = "companion script: " + TopAsText(ctx);
      return false;
    }
    duk_pop(ctx);
  }
  if (duk_peval_lstring(ctx, text.data(), text.size()) != 0) {
    if (error) *error = TopAsText(ctx);
    return false;
  }
  *answer = TopAsText(ctx);
  return true;
}

bool CheckScript(const std::string& companion, std::string* error) {
  std::string answer;
  return EvaluateScript(companion, "0", &answer, error);
}

}  // namespace standin
