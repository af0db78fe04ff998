-- The benchmark's fixed data set, loaded by scripts/bench as the superuser and handed
-- to the login the benchmark uses (psql variable :bench_user).
drop schema if exists bench cascade;
drop schema if exists bench_cat cascade;
create schema bench;
create schema bench_cat;

-- 1,000,000 rows of five columns; the text column holds 20 to 23 characters.
create table bench.rows (
    id   int4 primary key,
    big  int8 not null,
    f    float8 not null,
    n    numeric(12,2) not null,
    t    text not null
);
insert into bench.rows
select i, i::int8 * 1000003, i / 7.0, (i % 100000) / 100.0 + 0.01,
       'row text ' || lpad(i::text, 7, '0') || ' abcd'
from generate_series(1, 1000000) as s(i);

-- The target of the insert workloads, emptied before each run.
create table bench.ins (
    id   int4,
    big  int8,
    f    float8,
    n    numeric(12,2),
    t    text
);

-- The target of the three-column array insert, emptied before each run.
create table bench.ins3 (
    id   int4,
    big  int8,
    t    text
);

-- A schema of 200 tables of 12 columns each for the catalog workload.
do $$
begin
  for i in 1..200 loop
    execute format('create table bench_cat.t%s (id int4 primary key, a int8, b float8, '
                   'c numeric(12,2), d text, e varchar(40), f char(8), g date, '
                   'h timestamp, j boolean, k bytea, l int2)', i);
  end loop;
end $$;

grant usage on schema bench, bench_cat to :"bench_user";
grant select on all tables in schema bench, bench_cat to :"bench_user";
grant select, insert, delete, truncate on bench.ins, bench.ins3 to :"bench_user";
analyze;
