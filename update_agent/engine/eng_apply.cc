// Plain-section apply loop: buffer plan, RAM copy of the buffer sectors,
// and the rebuild of every ordered target sector in plan order.

#include "eng_plan_int.h"

constexpr uint32_t MV_ERR_DELETE_LIST = 0x8000002B;

uint32_t plan_section_order(apply_env* env) {
  apply_context* c = &env->ctx;
  bool ifs = env->flags & FL_IFS;
  if (ifs ? build_deps_ifs(env) : build_deps(env)) return env->error;
  c->diff = env->sub[1];
  c->diff.pos = 0;
  if (read_filter_tables(env) || read_range_tables(env)) return env->error;
  // A resumed IFS section decodes written sectors back to their source;
  // the code filters can go backwards only with the tables of flags2 bit
  // 0x4: refuse them otherwise, before any write.
  if (ifs && !(env->flags2 & FL2_ALTERNATIVES)) {
    for (uint32_t i = 0; i < c->filter_run_count; i++)
      if (c->filter_runs[i].kind <= 3) return plan_fail(env, MV_ERR_PLAN_MODE);
  }
  c->literal = env->sub[0];
  c->literal.pos = 0;
  return env->error;
}

uint32_t load_buffer_sectors(apply_env* env, uint32_t resume) {
  section_plan* pl = &env->plan;
  env->buffers_ram = nullptr;
  uint64_t need = uint64_t(pl->buffer_sectors_used) * env->sector_sz;
  if (uint64_t(env->arena.hi - env->arena.lo) < need) {
    // Only a dry run needs them in RAM; the others read them back through
    // the backup hook.
    if (env->op_state == 2) plan_fail(env, MV_ERR_VERIFY_RAM);
    return env->error;
  }
  if (env->flags2 & FL2_NO_BUFFERS) return env->error;
  if (need == 0) return env->error;
  env->buffers_ram = static_cast<uint8_t*>(plan_alloc_end(env, need));
  if (!env->buffers_ram) return env->error;
  if (resume != 0 && (resume < 2ull * pl->ordered_count || env->op_state == 4)) {
    for (uint32_t i = 0; i < pl->buffer_sectors_used; i++) {
      uint32_t e = env->read_backup(
          env->user, i, 0, env->buffers_ram + uint64_t(i) * env->sector_sz, env->sector_sz);
      if (e) return plan_fail(env, e);
    }
  }
  return env->error;
}

uint32_t rebuild_sector(apply_env* env, uint32_t pos, bool from_image) {
  section_plan* pl = &env->plan;
  uint32_t sector = pl->order[pos];
  env->cur_sector = sector;
  // Not cleared first: the copy runs and the literals between them write
  // every byte up to the next sector's start.
  if (gather_sector_sources(env, from_image ? -1 : int32_t(pos), pl->dep_first[pos],
                            pl->dep_first[pos + 1]))
    return env->error;
  prepare_sector_decode(env, &pl->descs[sector], env->sector_buf);
  return decode_target_range(env, pl->descs[sector + 1].w[DW_START]);
}

uint32_t apply_plain_sectors(apply_env* env) {
  section_plan* pl = &env->plan;
  bool no_buffers = env->flags2 & FL2_NO_BUFFERS;
  for (uint32_t pos = env->resume_pos / 2; pos < pl->ordered_count && !env->error; pos++) {
    if (!no_buffers && fill_step_buffers(env, env->resume_pos, pos)) break;
    if (rebuild_sector(env, pos, no_buffers)) break;
    uint32_t e = env->write_target(env->user, pl->order[pos] * env->sector_sz, env->sector_buf,
                                   env->sector_sz);
    if (e) {
      plan_fail(env, e);
      break;
    }
    if (env->step_done) {
      e = env->step_done(env->user);
      if (e) plan_fail(env, e);
    }
  }
  return env->error;
}

uint32_t build_section_plan(apply_env* env, int pass) {
  if (construct_plan(env, pass)) return env->error;
  // A sector's bytes, or one flash sector of a compressed section.
  uint32_t room = env->plan.max_piece > env->sector_sz ? env->plan.max_piece : env->sector_sz;
  env->sector_buf = static_cast<uint8_t*>(plan_alloc(env, room));
  env->source_buf = static_cast<uint8_t*>(plan_alloc(env, room));
  return env->error;
}

uint32_t apply_plain_section(apply_env* env) {
  if (env->resume_pos >= 2ull * env->plan.ordered_count) return env->error;
  if (plan_section_order(env)) return env->error;
  if (env->op_state == 4) return plan_fail(env, MV_ERR_DELETE_LIST);
  if (load_buffer_sectors(env, env->resume_pos) || rebase_stream_positions(env)) return env->error;
  if ((env->flags & FL_IFS) && !(env->flags2 & FL2_NO_BUFFERS) && rebuild_buffers(env))
    return env->error;
  return apply_plain_sectors(env);
}

uint32_t run_plain_section(apply_env* env, int pass) {
  if (build_section_plan(env, pass) || pass == 0) return env->error;
  return apply_plain_section(env);
}
